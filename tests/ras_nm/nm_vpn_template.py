'''NetworkManager with VPN activations, for the dialer's tests.

python-dbusmock's networkmanager template plus what a VPN dialer meets on the real daemon:
Settings.AddConnection2 and Settings.Connection.Update2 (their flags recorded; a profile is Unsaved
when written in memory), GetConnectionByUuid and duplicate UUIDs as NetworkManager answers them,
ActivateConnection that makes an active connection with the VPN.Connection interface (VpnState,
VpnStateChanged) and steps it through a script of states on timers, DeactivateConnection, and
Delete of a profile that is active. Like the real plugins, an activation fails when a vpn.data or
vpn.secrets key is unknown to the plugin (at CONNECT, reason service-start-failed) or when a
needed secret is missing (at NEED_AUTH, reason no-secrets); a missing plugin is refused at
ActivateConnection. Failed and ended active connections are removed, as the daemon does.

Each plugin is a service of its own on the bus (its service type is its bus name), started by
the first activation that needs it and gone once its last connection has ended; the l2tp plugin
lingers 1.4-3.0 s after that (it is still stopping IPsec, as measured on the real one), and an
activation that reaches it then fails as on the real daemon (NEED_AUTH, then FAILED with reason
service-stopped).

As the real daemon: an Update2 without vpn.secrets keeps the secrets the profile had; secrets
flagged agent-owned are asked of the registered secret agents (AgentManager.Register) when an
activation starts, until one answers (UserCanceled stops the asking); while a VPN deactivates, its
VPN state reads ACTIVATED (the VPN states have no DEACTIVATING).

The test steers it with the methods on org.freedesktop.DBus.Mock below (on any object).
'''

import json
import os
import random

import dbus
import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager as stock
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 (the stock names and methods)
from gi.repository import GLib

VPN_IFACE = 'org.freedesktop.NetworkManager.VPN.Connection'
PPTP = 'org.freedesktop.NetworkManager.pptp'
L2TP = 'org.freedesktop.NetworkManager.l2tp'

_PPP_KEYS = {'refuse-eap', 'refuse-pap', 'refuse-chap', 'refuse-mschap', 'refuse-mschapv2',
             'require-mppe', 'require-mppe-40', 'require-mppe-128', 'mppe-stateful', 'nobsdcomp',
             'nodeflate', 'no-vj-comp', 'lcp-echo-failure', 'lcp-echo-interval'}
PLUGINS = {
    PPTP: {
        'data': {'gateway', 'user', 'domain', 'unit', 'password-flags'} | _PPP_KEYS,
        'secrets': {'password'},
    },
    L2TP: {
        'data': {'gateway', 'user', 'domain', 'password-flags', 'ipsec-enabled', 'ipsec-psk-flags',
                 'ipsec-remote-id', 'ipsec-gateway-id', 'ipsec-ike', 'ipsec-esp',
                 'ipsec-ikelifetime', 'ipsec-salifetime', 'ipsec-forceencaps', 'ipsec-ipcomp',
                 'ipsec-ikev2', 'ipsec-pfs', 'user-auth-type', 'mtu', 'mru', 'nopcomp',
                 'noaccomp', 'noccp', 'multilink', 'ephemeral-port'} | _PPP_KEYS,
        'secrets': {'password', 'ipsec-psk'},
    },
}

ACTIVE_PREFIX = '/org/freedesktop/NetworkManager/ActiveConnection/'
AGENT_MANAGER_OBJ = '/org/freedesktop/NetworkManager/AgentManager'
AGENT_MANAGER_IFACE = 'org.freedesktop.NetworkManager.AgentManager'
SECRET_AGENT_OBJ = '/org/freedesktop/NetworkManager/SecretAgent'
SECRET_AGENT_IFACE = 'org.freedesktop.NetworkManager.SecretAgent'
USER_CANCELED = 'org.freedesktop.NetworkManager.SecretAgent.UserCanceled'
USER_REQUESTED_FLAG = 0x4

STATE = {
    'installed': set(PLUGINS),
    # (delay in ms, VPN state, reason) after ActivateConnection; PREPARE is the state at start.
    'script': [(20, 2, 1), (20, 3, 1), (20, 4, 1), (20, 5, 1)],
    'hangup_ms': 50,
    # How many of the next activations find no base connection up, and are refused as the real
    # daemon refuses them then.
    'refuse_activations': 0,
    'writes': [],
    'activations': [],
    'deactivations': [],
    # Registered secret agents, oldest first: {'identifier', 'sender'}.
    'agents': [],
    # Every GetSecrets asked of an agent: {'sender', 'path', 'setting', 'answer'} where the
    # answer is the secret keys given or the error's name.
    'agent_requests': [],
    # Every DeleteSecrets told to an agent: {'sender', 'path', 'answer'} ('ok' or the error).
    'agent_deletes': [],
    'timers': {},
    'next_active': 100,
    # How long each plugin stays on the bus after its last connection ended, in ms: drawn from
    # (shortest, longest) at each stop. The l2tp plugin's stop (it runs `ipsec stop` and then
    # quits) was measured at 1.4, 2.0, 2.3, 2.3, 2.8 and over 3.0 s.
    'plugin_linger_ms': {PPTP: (0, 0), L2TP: (1400, 3000)},
    # service -> {'bus': its own connection while it runs, 'users': active paths it carries,
    # 'quit': the timer that ends a stopping plugin}
    'plugins': {},
    # active path -> the plugin that carries it
    'carried_by': {},
}


def plain(value):
    '''D-Bus values as JSON-friendly Python values.'''
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (int, float)):
        return int(value)
    if isinstance(value, str):
        return str(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return str(value)


def _error(name, message):
    return dbus.exceptions.DBusException(message, name=name)


def _manager():
    return dbusmock.get_object(MANAGER_OBJ)


def _active_paths():
    return [str(p) for p in _manager().Get(MANAGER_IFACE, 'ActiveConnections')]


def _profile_paths():
    return [str(p) for p in dbusmock.get_object(SETTINGS_OBJ).Get(SETTINGS_IFACE, 'Connections')]


def _record(method, path, flags, settings):
    STATE['writes'].append({'method': method, 'path': str(path), 'flags': int(flags),
                            'settings': plain(settings)})


# ---- Profiles ----------------------------------------------------------------------------------

def _uuid_taken(uuid, but=None):
    for path in _profile_paths():
        if path != but and str(dbusmock.get_object(path).settings['connection']['uuid']) == uuid:
            return True
    return False


def add_connection2(settings_obj, settings, flags, _args):
    if not flags & 0x3:
        raise _error('org.freedesktop.NetworkManager.Settings.InvalidArguments',
                     'Either to-disk or in-memory must be given')
    uuid = settings.get('connection', {}).get('uuid')
    if uuid and _uuid_taken(str(uuid)):
        raise _error('org.freedesktop.NetworkManager.Settings.UuidExists',
                     'A connection with this UUID already exists')
    path = settings_obj.SettingsAddConnection(settings)
    _record('AddConnection2', path, flags, settings)
    _dress_profile(path, flags)
    return (dbus.ObjectPath(path), dbus.Dictionary({}, signature='sv'))


def _dress_profile(path, flags):
    conn = dbusmock.get_object(path)
    conn.Set(CSETTINGS_IFACE, 'Unsaved', dbus.Boolean(not flags & 0x1))
    conn.AddProperties(CSETTINGS_IFACE, {'Flags': dbus.UInt32(0x1 if not flags & 0x1 else 0)})
    conn.update2 = update2
    conn.delete_profile = delete_profile
    conn.AddMethod(CSETTINGS_IFACE, 'Update2', 'a{sa{sv}}ua{sv}', 'a{sv}',
                   'ret = self.update2(self, args[0], args[1], args[2])')
    conn.AddMethod(CSETTINGS_IFACE, 'Delete', '', '', 'self.delete_profile(self)')


def update2(conn, settings, flags, _args):
    uuid = settings.get('connection', {}).get('uuid')
    if uuid and str(uuid) != str(conn.settings['connection']['uuid']):
        raise _error('org.freedesktop.NetworkManager.Settings.InvalidProperty',
                     'connection.uuid: the UUID cannot be changed')
    # Update2 replaces the profile, but secrets it leaves out are kept.
    kept = conn.settings.get('vpn', {}).get('secrets')
    if kept and 'vpn' in settings and 'secrets' not in settings['vpn']:
        settings['vpn']['secrets'] = kept
    conn.settings = settings
    if flags & 0x1:
        conn.Set(CSETTINGS_IFACE, 'Unsaved', dbus.Boolean(False))
    elif flags & 0x2:
        conn.Set(CSETTINGS_IFACE, 'Unsaved', dbus.Boolean(True))
    _record('Update2', conn.connection_path, flags, settings)
    conn.EmitSignal(CSETTINGS_IFACE, 'Updated', '', [])
    return dbus.Dictionary({}, signature='sv')


def delete_profile(conn):
    path = conn.connection_path
    for_agents = dict(conn.settings)
    if 'vpn' in for_agents:
        for_agents['vpn'] = {k: v for k, v in for_agents['vpn'].items() if k != 'secrets'}
    _delete_agent_secrets(_manager().connection, for_agents, path)
    for active in _active_paths():
        if str(dbusmock.get_object(active).Get(ACTIVE_CONNECTION_IFACE, 'Connection')) == path:
            _end_active(active, 7, 11)
    settings_obj = dbusmock.get_object(SETTINGS_OBJ)
    connections = settings_obj.Get(SETTINGS_IFACE, 'Connections')
    connections.remove(dbus.ObjectPath(path))
    settings_obj.Set(SETTINGS_IFACE, 'Connections', connections)
    settings_obj.EmitSignal(SETTINGS_IFACE, 'ConnectionRemoved', 'o', [path])
    conn.EmitSignal(CSETTINGS_IFACE, 'Removed', '', [])
    settings_obj.object_manager_emit_removed(path)
    settings_obj.RemoveObject(path)


def get_connection_by_uuid(_settings_obj, uuid):
    for path in _profile_paths():
        if str(dbusmock.get_object(path).settings['connection']['uuid']) == str(uuid):
            return dbus.ObjectPath(path)
    raise _error('org.freedesktop.NetworkManager.Settings.InvalidConnection',
                 'No connection with the UUID was found.')


# ---- Plugins -----------------------------------------------------------------------------------

def _plugin(service):
    return STATE['plugins'].setdefault(service, {'bus': None, 'users': set(), 'quit': None})


def _plugin_stopping(service):
    return _plugin(service)['quit'] is not None


def _plugin_carry(service, path):
    '''The plugin takes the activation: started (a bus connection of its own that owns the
    service's name) unless it runs.'''
    plugin = _plugin(service)
    if plugin['bus'] is None:
        bus = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
        bus.request_name(service, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        plugin['bus'] = bus
    plugin['users'].add(path)
    STATE['carried_by'][path] = service


def _plugin_release(path):
    '''The connection at path has ended: its plugin quits once it carries none, after its
    linger time.'''
    service = STATE['carried_by'].pop(path, None)
    if service is None:
        return
    plugin = _plugin(service)
    plugin['users'].discard(path)
    if plugin['users'] or plugin['bus'] is None or plugin['quit'] is not None:
        return

    def quit_plugin():
        plugin['quit'] = None
        if not plugin['users'] and plugin['bus'] is not None:
            plugin['bus'].close()
            plugin['bus'] = None
        return False

    shortest, longest = STATE['plugin_linger_ms'].get(service, (0, 0))
    linger = int(random.uniform(shortest, longest))
    if linger <= 0:
        quit_plugin()
    else:
        plugin['quit'] = GLib.timeout_add(linger, quit_plugin)


# ---- Activations -------------------------------------------------------------------------------

def _plugin_refuses(service, settings):
    vpn = settings.get('vpn', {})
    keys = PLUGINS[service]
    data = {str(k) for k in vpn.get('data', {})}
    secrets = {str(k) for k in vpn.get('secrets', {})}
    return bool(data - keys['data'] or secrets - keys['secrets'])


def _secrets_missing(service, settings):
    vpn = settings.get('vpn', {})
    data = vpn.get('data', {})
    secrets = vpn.get('secrets', {})
    if not str(secrets.get('password', '')):
        return True
    return (service == L2TP and str(data.get('ipsec-enabled', 'no')) == 'yes'
            and not str(secrets.get('ipsec-psk', '')))


def activate_connection(manager, conn_path, _device, _specific):
    conn_path = str(conn_path)
    if conn_path not in _profile_paths():
        raise _error('org.freedesktop.NetworkManager.UnknownConnection',
                     f'Connection {conn_path} does not exist')
    conn = dbusmock.get_object(conn_path)
    settings = conn.settings
    service = str(settings.get('vpn', {}).get('service-type', ''))
    if STATE['refuse_activations'] > 0:
        STATE['refuse_activations'] -= 1
        raise _error('org.freedesktop.NetworkManager.UnknownConnection',
                     'Could not find source connection.')
    if service not in STATE['installed']:
        raise _error('org.freedesktop.NetworkManager.ConnectionNotAvailable',
                     f"The VPN service '{service}' was not installed.")
    if service == L2TP and _plugin(service)['users']:
        # Its .name file has no supports-multiple-connections: one link at a time.
        raise _error('org.freedesktop.NetworkManager.ConnectionNotAvailable',
                     "The 'l2tp' plugin only supports a single active connection.")

    path = ACTIVE_PREFIX + str(STATE['next_active'])
    STATE['next_active'] += 1
    manager.AddObject(path, ACTIVE_CONNECTION_IFACE, {
        'Connection': dbus.ObjectPath(conn_path),
        'SpecificObject': dbus.ObjectPath('/'),
        'Id': settings['connection']['id'],
        'Uuid': settings['connection']['uuid'],
        'Type': 'vpn',
        'Vpn': True,
        'Devices': dbus.Array([], signature='o'),
        'State': dbus.UInt32(1),
        'StateFlags': dbus.UInt32(0),
        'Default': False,
        'Default6': False,
        'Master': dbus.ObjectPath('/'),
    }, [])
    active = dbusmock.get_object(path)
    active.AddProperties(VPN_IFACE, {'VpnState': dbus.UInt32(1), 'Banner': ''})
    actives = _manager().Get(MANAGER_IFACE, 'ActiveConnections')
    actives.append(dbus.ObjectPath(path))
    manager.SetProperty(MANAGER_OBJ, MANAGER_IFACE, 'ActiveConnections',
                        dbus.Array(actives, signature='o'))
    record = {'path': path, 'profile': conn_path, 'settings': plain(settings)}
    STATE['activations'].append(record)

    if _plugin_stopping(service):
        # NetworkManager hands the activation to the plugin process that is still stopping; it
        # reports "stopped" and the new connection fails.
        record['plugin_stopping'] = True
        _run_steps(path, [(20, 2, 1), (20, 6, 4)])
        return dbus.ObjectPath(path)
    _plugin_carry(service, path)

    secrets = dict(settings.get('vpn', {}).get('secrets', {}))
    if _agent_owned_missing(service, settings, secrets):
        _ask_agents(manager.connection, settings, conn_path, list(STATE['agents']),
                    lambda given: _start(path, service, settings, secrets, given, record))
    else:
        _start(path, service, settings, secrets, {}, record)
    return dbus.ObjectPath(path)


def _needed_secrets(service, settings):
    data = settings.get('vpn', {}).get('data', {})
    needed = {'password': 'password-flags'}
    if service == L2TP and str(data.get('ipsec-enabled', 'no')) == 'yes':
        needed['ipsec-psk'] = 'ipsec-psk-flags'
    return needed


def _agent_owned_missing(service, settings, secrets):
    data = settings.get('vpn', {}).get('data', {})
    return any(str(data.get(flags, '0')) in ('1', '2') and key not in secrets
               for key, flags in _needed_secrets(service, settings).items())


def _ask_agents(bus, settings, conn_path, agents, done, flags=USER_REQUESTED_FLAG):
    '''GetSecrets of each agent in turn (the newest first) until one gives them. The real
    daemon marks USER_REQUESTED both an activation that a program asked for over D-Bus and a
    program's own Settings.Connection.GetSecrets.'''
    if not agents:
        done({})
        return
    agent = agents[-1]
    request = {'sender': agent['sender'], 'path': conn_path, 'setting': 'vpn', 'flags': flags}
    STATE['agent_requests'].append(request)

    def answered(reply):
        given = {str(k): str(v) for k, v in reply.get('vpn', {}).get('secrets', {}).items()}
        request['answer'] = sorted(given)
        done(given)

    def failed(error):
        request['answer'] = error.get_dbus_name()
        if error.get_dbus_name() == USER_CANCELED:
            done({})
        else:
            _ask_agents(bus, settings, conn_path, agents[:-1], done, flags)

    bus.call_async(agent['sender'], SECRET_AGENT_OBJ, SECRET_AGENT_IFACE, 'GetSecrets',
                   'a{sa{sv}}osasu',
                   (settings, dbus.ObjectPath(conn_path), 'vpn', dbus.Array([], signature='s'),
                    dbus.UInt32(flags)),
                   answered, failed, timeout=10)


def _delete_agent_secrets(bus, settings, conn_path):
    '''As the daemon does when a profile goes: every agent is told to forget its secrets.'''
    for agent in list(STATE['agents']):
        record = {'sender': agent['sender'], 'path': conn_path}
        STATE['agent_deletes'].append(record)

        def answered(record=record):
            record['answer'] = 'ok'

        def failed(error, record=record):
            record['answer'] = error.get_dbus_name()

        bus.call_async(agent['sender'], SECRET_AGENT_OBJ, SECRET_AGENT_IFACE, 'DeleteSecrets',
                       'a{sa{sv}}o', (settings, dbus.ObjectPath(conn_path)), answered, failed,
                       timeout=10)


def _start(path, service, settings, secrets, given, record):
    '''The steps the activation takes: the script, cut short where the plugin would refuse.'''
    secrets = dict(secrets)
    secrets.update(given)
    record['secrets'] = plain(secrets)
    if path not in _active_paths():
        return
    full = dict(settings)
    full['vpn'] = dict(settings.get('vpn', {}))
    full['vpn']['secrets'] = secrets
    steps = []
    for delay, state, reason in STATE['script']:
        if state >= 2 and _secrets_missing(service, full):
            steps.append((delay, 6, 9))
            break
        if state >= 3 and _plugin_refuses(service, full):
            steps.append((delay, 6, 8))
            break
        steps.append((delay, state, reason))
    _run_steps(path, steps)


def _run_steps(path, steps):
    if not steps:
        STATE['timers'].pop(path, None)
        return
    delay, state, reason = steps[0]

    def fire():
        if path in _active_paths():
            _set_vpn_state(path, state, reason)
            _run_steps(path, steps[1:])
        return False

    STATE['timers'][path] = GLib.timeout_add(int(delay), fire)


def _cancel_steps(path):
    source = STATE['timers'].pop(path, None)
    if source is not None:
        GLib.source_remove(source)


def _set_vpn_state(path, state, reason):
    active = dbusmock.get_object(path)
    active.Set(VPN_IFACE, 'VpnState', dbus.UInt32(state))
    active.EmitSignal(VPN_IFACE, 'VpnStateChanged', 'uu', [dbus.UInt32(state), dbus.UInt32(reason)])
    if state == 5:
        active.Set(ACTIVE_CONNECTION_IFACE, 'State', dbus.UInt32(2))
        active.EmitSignal(ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu',
                          [dbus.UInt32(2), dbus.UInt32(1)])
    elif state in (6, 7):
        _end_active(path, None, reason)


def _end_active(path, vpn_state, reason):
    '''The active connection goes: optionally a VPN state first, then DEACTIVATED, then removal.'''
    _cancel_steps(path)
    active = dbusmock.get_object(path)
    if vpn_state is not None:
        active.Set(VPN_IFACE, 'VpnState', dbus.UInt32(vpn_state))
        active.EmitSignal(VPN_IFACE, 'VpnStateChanged', 'uu',
                          [dbus.UInt32(vpn_state), dbus.UInt32(reason)])
    active.Set(ACTIVE_CONNECTION_IFACE, 'State', dbus.UInt32(4))
    active.EmitSignal(ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu',
                      [dbus.UInt32(4), dbus.UInt32(reason)])
    manager = _manager()
    actives = [p for p in manager.Get(MANAGER_IFACE, 'ActiveConnections') if str(p) != path]
    manager.SetProperty(MANAGER_OBJ, MANAGER_IFACE, 'ActiveConnections',
                        dbus.Array(actives, signature='o'))
    manager.object_manager_emit_removed(path)
    manager.RemoveObject(path)
    _plugin_release(path)


def deactivate_connection(manager, path):
    path = str(path)
    if path not in _active_paths():
        raise _error('org.freedesktop.NetworkManager.ConnectionNotActive',
                     'The connection was not active.')
    STATE['deactivations'].append(path)
    _cancel_steps(path)
    # The real daemon's order: DEACTIVATING, the VPN "ACTIVATED" that stands for it, and once
    # the plugin has stopped DISCONNECTED and DEACTIVATED.
    active = dbusmock.get_object(path)
    active.Set(ACTIVE_CONNECTION_IFACE, 'State', dbus.UInt32(3))
    active.EmitSignal(ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu',
                      [dbus.UInt32(3), dbus.UInt32(2)])
    active.Set(VPN_IFACE, 'VpnState', dbus.UInt32(5))
    active.EmitSignal(VPN_IFACE, 'VpnStateChanged', 'uu', [dbus.UInt32(5), dbus.UInt32(2)])

    def finish():
        STATE['timers'].pop(path, None)
        if path in _active_paths():
            _end_active(path, 7, 2)
        return False

    STATE['timers'][path] = GLib.timeout_add(int(STATE['hangup_ms']), finish)


# ---- Secret agents ------------------------------------------------------------------------------

def _valid_identifier(identifier):
    allowed = set('abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-')
    return (3 <= len(identifier) <= 255 and not identifier.startswith('.')
            and not identifier.endswith('.') and '..' not in identifier
            and set(identifier) <= allowed)


class AgentManager(dbus.service.Object):
    '''NetworkManager's AgentManager: one agent per identifier (and user), by its bus name.'''

    # dbusmock's method lookup (which every object goes through) looks here first.
    methods = {}
    interface = AGENT_MANAGER_IFACE

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='s', out_signature='',
                         sender_keyword='sender')
    def Register(self, identifier, sender=None):
        self.RegisterWithCapabilities(identifier, dbus.UInt32(0), sender=sender)

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='su', out_signature='',
                         sender_keyword='sender')
    def RegisterWithCapabilities(self, identifier, _capabilities, sender=None):
        identifier = str(identifier)
        if not _valid_identifier(identifier):
            raise _error('org.freedesktop.NetworkManager.AgentManager.InvalidIdentifier',
                         'Invalid identifier')
        # Agents whose connection is gone are forgotten, as the daemon does.
        bus = self.connection
        STATE['agents'] = [a for a in STATE['agents'] if bus.name_has_owner(a['sender'])]
        if any(a['identifier'] == identifier for a in STATE['agents']):
            raise _error('org.freedesktop.NetworkManager.AgentManager.PermissionDenied',
                         'An agent with this ID is already registered for this user.')
        STATE['agents'].append({'identifier': identifier, 'sender': str(sender)})

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='', out_signature='',
                         sender_keyword='sender')
    def Unregister(self, sender=None):
        STATE['agents'] = [a for a in STATE['agents'] if a['sender'] != str(sender)]


# ---- Loading and steering ----------------------------------------------------------------------

def load(mock, parameters):
    stock.load(mock, parameters)
    manager = dbusmock.get_object(MANAGER_OBJ)
    manager.activate_connection = activate_connection
    manager.deactivate_connection = deactivate_connection
    manager.AddMethod(MANAGER_IFACE, 'ActivateConnection', 'ooo', 'o',
                      'ret = self.activate_connection(self, args[0], args[1], args[2])')
    manager.AddMethod(MANAGER_IFACE, 'DeactivateConnection', 'o', '',
                      'self.deactivate_connection(self, args[0])')
    settings_obj = dbusmock.get_object(SETTINGS_OBJ)
    settings_obj.add_connection2 = add_connection2
    settings_obj.get_connection_by_uuid = get_connection_by_uuid
    settings_obj.AddMethod(SETTINGS_IFACE, 'AddConnection2', 'a{sa{sv}}ua{sv}', 'oa{sv}',
                           'ret = self.add_connection2(self, args[0], args[1], args[2])')
    settings_obj.AddMethod(SETTINGS_IFACE, 'GetConnectionByUuid', 's', 'o',
                           'ret = self.get_connection_by_uuid(self, args[0])')
    STATE['agent_manager'] = AgentManager(manager.connection, AGENT_MANAGER_OBJ)


@dbus.service.method(MOCK_IFACE, in_signature='a(uuu)', out_signature='')
def SetVpnScript(_self, steps):
    '''The VPN states the next activations step through: (delay ms, state, reason) each.'''
    STATE['script'] = [(int(d), int(s), int(r)) for d, s, r in steps]


@dbus.service.method(MOCK_IFACE, in_signature='as', out_signature='')
def SetInstalledPlugins(_self, services):
    STATE['installed'] = {str(s) for s in services}


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def RefuseActivations(_self, count):
    '''The next count activations find no base connection up.'''
    STATE['refuse_activations'] = int(count)


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def SetHangUpDelay(_self, milliseconds):
    STATE['hangup_ms'] = int(milliseconds)


@dbus.service.method(MOCK_IFACE, in_signature='su', out_signature='')
def SetPluginLinger(_self, service, milliseconds):
    '''How long the plugin stays on the bus after its last connection ended.'''
    STATE['plugin_linger_ms'][str(service)] = (int(milliseconds), int(milliseconds))


@dbus.service.method(MOCK_IFACE, in_signature='su', out_signature='')
def DropActiveConnection(_self, path, reason):
    '''The link goes away by itself, as when the server cuts it.'''
    if str(path) in _active_paths():
        _end_active(str(path), 7, int(reason))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='o')
def AddUserProfile(self, settings_json):
    '''A profile of the user's own, written to disk (settings as JSON; strings and booleans).'''
    settings = json.loads(settings_json)
    path = dbusmock.get_object(SETTINGS_OBJ).SettingsAddConnection(settings)
    _dress_profile(path, 0x1)
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='su', out_signature='s',
                     async_callbacks=('reply', 'error'))
def AskAgents(_self, conn_path, flags, reply, error):
    '''Asks the agents for a profile's vpn secrets with these GetSecrets flags, as the daemon
    does for an activation or for a program's Settings.Connection.GetSecrets; the secrets given,
    as JSON.'''
    conn_path = str(conn_path)
    if conn_path not in _profile_paths():
        error(_error('org.freedesktop.NetworkManager.UnknownConnection', conn_path))
        return
    settings = dbusmock.get_object(conn_path).settings
    _ask_agents(_manager().connection, settings, conn_path, list(STATE['agents']),
                lambda given: reply(json.dumps(given)), int(flags))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def Dump(_self):
    '''Everything the tests look at, as JSON (secrets included: this is the daemon's view).'''
    connections = {}
    for path in _profile_paths():
        conn = dbusmock.get_object(path)
        connections[path] = {
            'settings': plain(conn.settings),
            'unsaved': bool(conn.Get(CSETTINGS_IFACE, 'Unsaved')),
        }
    actives = {}
    for path in _active_paths():
        active = dbusmock.get_object(path)
        actives[path] = {
            'state': int(active.Get(ACTIVE_CONNECTION_IFACE, 'State')),
            'connection': str(active.Get(ACTIVE_CONNECTION_IFACE, 'Connection')),
        }
    return json.dumps({
        'connections': connections,
        'active': actives,
        'writes': STATE['writes'],
        'activations': STATE['activations'],
        'deactivations': STATE['deactivations'],
        'agents': STATE['agents'],
        'agent_requests': STATE['agent_requests'],
        'agent_deletes': STATE['agent_deletes'],
    })
