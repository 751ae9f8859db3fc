'''The desktop portal's GlobalShortcuts interface, for the hot key tests.

As xdg-desktop-portal answers: CreateSession and BindShortcuts return a Request object at
/org/freedesktop/portal/desktop/request/SENDER/TOKEN (SENDER the caller's unique name without
the colon, dots made underscores; TOKEN its handle_token) and its Response signal follows the
reply; a session lives at .../session/SENDER/TOKEN until Session.Close. BindShortcuts answers
with the shortcuts bound and their triggers.

The test steers it with the methods on org.freedesktop.DBus.Mock below: Press emits Activated
for a shortcut, SetBindResponse makes the next binds refused (1: the user cancelled, 2: other),
CloseSession ends the session of a shortcut as the portal does (Session.Closed), SessionOf names
the session that bound a shortcut.

The registry (org.freedesktop.host.portal.Registry.Register) takes a caller's app id before its
first portal call, and finds it, as xdg-desktop-portal 1.22 does, only through an installed
desktop file of that name in the XDG data folders. RequireAppId(true) makes CreateSession refuse a
caller without one, as 1.21 and later do an unsandboxed program: "An app id is required".
AppIdOf names the id a caller's sessions got.
'''

import os

import dbus
import dbusmock
from dbusmock import MOCK_IFACE
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'

REGISTRY_IFACE = 'org.freedesktop.host.portal.Registry'

STATE = {
    'require_app_id': False,
    # sender -> app id found for it ('' when its desktop file is not installed)
    'app_ids': {},
    # senders that made a portal call (the registry comes too late for them)
    'callers': set(),
    # session handle -> app id of its caller
    'session_apps': {},
    'bind_response': 0,
    # session handle -> {shortcut id: trigger}
    'sessions': {},
    'binds': [],
}


def load(mock, _parameters):
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))


def _desktop_file_installed(app_id):
    home = os.environ.get('XDG_DATA_HOME') or os.path.expanduser('~/.local/share')
    dirs = (os.environ.get('XDG_DATA_DIRS') or '/usr/local/share:/usr/share').split(':')
    return any(os.path.isfile(os.path.join(d, 'applications', app_id + '.desktop'))
               for d in [home] + dirs if d)


@dbus.service.method(REGISTRY_IFACE, in_signature='sa{sv}', out_signature='',
                     sender_keyword='sender')
def Register(_self, app_id, _options, sender=None):
    if sender in STATE['callers'] or sender in STATE['app_ids']:
        raise dbus.exceptions.DBusException('Connection already associated with an application ID',
                                            name='org.freedesktop.portal.Error.Failed')
    STATE['app_ids'][sender] = str(app_id) if _desktop_file_installed(str(app_id)) else ''


def _sender_part(sender):
    return sender[1:].replace('.', '_')


def _respond(path, response, results):
    '''The Response signal of a new Request object, after the method's reply.'''
    dbusmock.get_object(MAIN_OBJ).AddObject(path, REQUEST_IFACE, {}, [])

    def emit():
        request = dbusmock.get_object(path)
        request.EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                           [dbus.UInt32(response), dbus.Dictionary(results, signature='sv')])
        dbusmock.get_object(MAIN_OBJ).RemoveObject(path)
        return False

    GLib.timeout_add(5, emit)
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(_self, options, sender=None):
    STATE['callers'].add(sender)
    app_id = STATE['app_ids'].get(sender, '')
    if STATE['require_app_id'] and not app_id:
        raise dbus.exceptions.DBusException('An app id is required',
                                            name='org.freedesktop.portal.Error.NotAllowed')
    part = _sender_part(sender)
    session = f'{MAIN_OBJ}/session/{part}/{options["session_handle_token"]}'
    main = dbusmock.get_object(MAIN_OBJ)
    main.AddObject(session, SESSION_IFACE, {}, [
        ('Close', '', '', f'self.close_session({session!r})'),
    ])
    dbusmock.get_object(session).close_session = _close_session
    STATE['sessions'][session] = {}
    STATE['session_apps'][session] = app_id
    return _respond(f'{MAIN_OBJ}/request/{part}/{options["handle_token"]}', 0,
                    {'session_handle': session})


def _close_session(path):
    STATE['sessions'].pop(str(path), None)
    dbusmock.get_object(MAIN_OBJ).RemoveObject(str(path))


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o',
                     sender_keyword='sender')
def BindShortcuts(_self, session, shortcuts, _parent, options, sender=None):
    request = f'{MAIN_OBJ}/request/{_sender_part(sender)}/{options["handle_token"]}'
    STATE['binds'].append([str(s[0]) for s in shortcuts])
    if str(session) not in STATE['sessions']:
        raise dbus.exceptions.DBusException('no such session',
                                            name='org.freedesktop.portal.Error.NotFound')
    if STATE['bind_response'] != 0:
        return _respond(request, STATE['bind_response'], {})
    bound = []
    for shortcut_id, properties in shortcuts:
        trigger = str(properties.get('preferred_trigger', ''))
        STATE['sessions'][str(session)][str(shortcut_id)] = trigger
        bound.append(dbus.Struct((shortcut_id, dbus.Dictionary({
            'description': properties.get('description', ''),
            'trigger_description': trigger}, signature='sv')), signature=None))
    return _respond(request, 0, {'shortcuts': dbus.Array(bound, signature='(sa{sv})')})


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def Press(_self, shortcut_id):
    '''Activated (and Deactivated) for the shortcut in every open session that bound it; how
    many sessions that was.'''
    main = dbusmock.get_object(MAIN_OBJ)
    count = 0
    for session, bound in STATE['sessions'].items():
        if shortcut_id in bound:
            for signal in ('Activated', 'Deactivated'):
                main.EmitSignal(MAIN_IFACE, signal, 'osta{sv}',
                                [dbus.ObjectPath(session), shortcut_id, dbus.UInt64(1),
                                 dbus.Dictionary({}, signature='sv')])
            count += 1
    return dbus.UInt32(count)


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def SetBindResponse(_self, response):
    STATE['bind_response'] = int(response)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def OpenSessions(_self):
    return dbus.UInt32(len(STATE['sessions']))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def BoundTrigger(_self, shortcut_id):
    '''The trigger of the shortcut in an open session; empty when none bound it.'''
    for bound in STATE['sessions'].values():
        if shortcut_id in bound:
            return bound[shortcut_id]
    return ''


def _session_of(shortcut_id):
    for session, bound in STATE['sessions'].items():
        if shortcut_id in bound:
            return session
    return ''


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def SessionOf(_self, shortcut_id):
    '''The handle of the open session that bound the shortcut; empty when none did.'''
    return _session_of(shortcut_id)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='b')
def CloseSession(_self, shortcut_id):
    '''Ends the session that bound the shortcut, with its Closed signal; whether there was one.'''
    session = _session_of(shortcut_id)
    if not session:
        return False
    dbusmock.get_object(session).EmitSignal(SESSION_IFACE, 'Closed', 'a{sv}',
                                            [dbus.Dictionary({}, signature='sv')])
    _close_session(session)
    return True


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def RequireAppId(_self, required):
    STATE['require_app_id'] = bool(required)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def AppIdOf(_self, shortcut_id):
    '''The app id of the caller whose open session bound the shortcut.'''
    return STATE['session_apps'].get(_session_of(shortcut_id), '')
