'''A Secret Service (org.freedesktop.secrets) without a default collection, for the keyring tests.

As gnome-keyring answers a session with no keyring yet: CreateItem on the default collection's
alias answers with a Prompt object ("Choose password for new keyring") instead of an item; the
item is made when the prompt completes (Completed(false, the item's path)), and a dismissed prompt
completes with Completed(true, ""). A prompt's Dismiss (what a client that gives up calls) counts
as the user's dismissal. Only the "plain" session algorithm is offered; a client falls back to it.
Once the user has made the keyring, later items are stored at once.

The test steers it with the methods on org.freedesktop.DBus.Mock below: PromptsShown counts the
prompts a client showed (called Prompt on), PromptsOpen those not yet completed, CompletePrompt
answers the open one as the user would, StoredSecret reads an item back, AddItem puts one in a
made keyring, and SetSearchGate makes SearchItems wait until a file exists (a keyring slow to
answer).
'''

import os
import time

import dbus
import dbusmock
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.secrets'
MAIN_OBJ = '/org/freedesktop/secrets'
MAIN_IFACE = 'org.freedesktop.Secret.Service'
SYSTEM_BUS = False

COLLECTION_IFACE = 'org.freedesktop.Secret.Collection'
ITEM_IFACE = 'org.freedesktop.Secret.Item'
PROMPT_IFACE = 'org.freedesktop.Secret.Prompt'

ALIAS_PATH = '/org/freedesktop/secrets/aliases/default'
COLLECTION_PATH = '/org/freedesktop/secrets/collection/login'
SESSION_PATH = '/org/freedesktop/secrets/session/s1'

STATE = {
    'has_default': False,
    # item path -> {'attributes': {..}, 'secret': bytes}
    'items': {},
    'next_item': 1,
    'next_prompt': 1,
    # prompt path -> (properties, secret, replace) of the item it makes
    'pending': {},
    'shown': 0,
    'open': [],
    'search_gate': '',
}


def load(mock, _parameters):
    mock.AddProperty(MAIN_IFACE, 'Collections', dbus.Array([], signature='o'))
    for path in (ALIAS_PATH, COLLECTION_PATH):
        mock.AddObject(path, COLLECTION_IFACE,
                       {'Label': 'Login', 'Locked': False, 'Created': dbus.UInt64(0),
                        'Modified': dbus.UInt64(0), 'Items': dbus.Array([], signature='o')}, [])
        dbusmock.get_object(path).AddMethod(COLLECTION_IFACE, 'CreateItem', 'a{sv}(oayays)b',
                                            'oo', _create_item)


def _attributes_of(properties):
    return {str(k): str(v) for k, v in properties.get(ITEM_IFACE + '.Attributes', {}).items()}


def _store(properties, secret, replace):
    attributes = _attributes_of(properties)
    if replace:
        for path, item in STATE['items'].items():
            if item['attributes'] == attributes:
                item['secret'] = secret
                return path
    path = '%s/%d' % (COLLECTION_PATH, STATE['next_item'])
    STATE['next_item'] += 1
    STATE['items'][path] = {'attributes': attributes, 'secret': secret}
    dbusmock.get_object(MAIN_OBJ).AddObject(
        path, ITEM_IFACE,
        {'Locked': False, 'Attributes': dbus.Dictionary(attributes, signature='ss'),
         'Label': str(properties.get(ITEM_IFACE + '.Label', '')), 'Created': dbus.UInt64(0),
         'Modified': dbus.UInt64(0)}, [])
    item = dbusmock.get_object(path)
    item.AddMethod(ITEM_IFACE, 'GetSecret', 'o', '(oayays)',
                   lambda _self, session, p=path: _secret_struct(p, session))
    item.AddMethod(ITEM_IFACE, 'Delete', '', 'o', lambda _self, p=path: _delete(p))
    return path


def _delete(path):
    STATE['items'].pop(path, None)
    dbusmock.get_object(MAIN_OBJ).RemoveObject(path)
    return dbus.ObjectPath('/')


def _secret_struct(path, session):
    return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b''),
                        dbus.ByteArray(STATE['items'][path]['secret']), 'text/plain'),
                       signature='oayays')


def _create_item(_self, properties, secret, replace):
    value = bytes(bytearray(secret[2]))
    if STATE['has_default']:
        return (dbus.ObjectPath(_store(properties, value, replace)), dbus.ObjectPath('/'))
    path = '/org/freedesktop/secrets/prompt/p%d' % STATE['next_prompt']
    STATE['next_prompt'] += 1
    STATE['pending'][path] = (properties, value, replace)
    dbusmock.get_object(MAIN_OBJ).AddObject(path, PROMPT_IFACE, {}, [])
    prompt = dbusmock.get_object(path)
    prompt.AddMethod(PROMPT_IFACE, 'Prompt', 's', '', lambda _s, _window, p=path: _shown(p))
    prompt.AddMethod(PROMPT_IFACE, 'Dismiss', '', '', lambda _s, p=path: _complete(p, True))
    return (dbus.ObjectPath('/'), dbus.ObjectPath(path))


def _shown(path):
    STATE['shown'] += 1
    STATE['open'].append(path)


def _complete(path, dismissed):
    if path not in STATE['pending']:
        return False
    properties, value, replace = STATE['pending'].pop(path)
    if path in STATE['open']:
        STATE['open'].remove(path)
    if dismissed:
        result = dbus.String('', variant_level=1)
    else:
        STATE['has_default'] = True
        result = dbus.ObjectPath(_store(properties, value, replace), variant_level=1)
    dbusmock.get_object(path).EmitSignal(PROMPT_IFACE, 'Completed', 'bv', [dismissed, result])
    return True


def _matching(attributes):
    wanted = {str(k): str(v) for k, v in attributes.items()}
    return [dbus.ObjectPath(p) for p, item in STATE['items'].items()
            if all(item['attributes'].get(k) == v for k, v in wanted.items())]


@dbus.service.method(MAIN_IFACE, in_signature='sv', out_signature='vo')
def OpenSession(_self, algorithm, _input):
    if algorithm != 'plain':
        raise dbus.exceptions.DBusException('only plain',
                                            name='org.freedesktop.DBus.Error.NotSupported')
    return (dbus.String('', variant_level=1), dbus.ObjectPath(SESSION_PATH))


@dbus.service.method(MAIN_IFACE, in_signature='a{ss}', out_signature='aoao')
def SearchItems(_self, attributes):
    gate = STATE['search_gate']
    deadline = time.monotonic() + 30
    while gate and not os.path.exists(gate) and time.monotonic() < deadline:
        time.sleep(0.02)
    return (dbus.Array(_matching(attributes), signature='o'), dbus.Array([], signature='o'))


@dbus.service.method(MAIN_IFACE, in_signature='aoo', out_signature='a{o(oayays)}')
def GetSecrets(_self, items, session):
    return dbus.Dictionary({p: _secret_struct(p, session) for p in items if p in STATE['items']},
                           signature='o(oayays)')


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def ReadAlias(_self, name):
    return dbus.ObjectPath(COLLECTION_PATH if name == 'default' and STATE['has_default'] else '/')


@dbus.service.method(MAIN_IFACE, in_signature='ao', out_signature='aoo')
def Unlock(_self, objects):
    return (dbus.Array(objects, signature='o'), dbus.ObjectPath('/'))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def PromptsShown(_self):
    return dbus.UInt32(STATE['shown'])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def PromptsOpen(_self):
    return dbus.UInt32(len(STATE['open']))


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='b')
def CompletePrompt(_self, dismissed):
    '''The user's answer to the prompt showing: a new keyring made (and the item in it), or not.'''
    if not STATE['open']:
        return False
    return _complete(STATE['open'][0], bool(dismissed))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def StoredSecret(_self, user):
    for item in STATE['items'].values():
        if item['attributes'].get('user') == user:
            return item['secret'].decode('utf-8')
    return ''


@dbus.service.method(MOCK_IFACE, in_signature='a{ss}s', out_signature='')
def AddItem(_self, attributes, secret):
    '''An item of a keyring the user made earlier.'''
    STATE['has_default'] = True
    _store({ITEM_IFACE + '.Attributes': attributes}, str(secret).encode('utf-8'), True)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetSearchGate(_self, path):
    STATE['search_gate'] = str(path)
