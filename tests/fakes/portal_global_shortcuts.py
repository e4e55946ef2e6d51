'''A desktop portal offering only global shortcuts, for tests (python3-dbusmock).

Start it on a private session bus:
    /usr/bin/python3 -m dbusmock --session -t tests/fakes/portal_global_shortcuts.py \
        [-p '{"version": 1}']

It answers CreateSession, BindShortcuts and ListShortcuts like the real
portal: each call returns a Request path built from the caller's unique name
and its handle_token, and the answer follows as that Request's Response
signal. Sessions are objects with a Close method.

Test controls, on the org.freedesktop.DBus.Mock interface of the main object:
    SetResponses(u create, u bind)  codes of later answers: 0 success,
                                    1 cancelled by the user, 2 other; any
                                    other code leaves the request unanswered
    Activate(s id), Deactivate(s id)
                                    emit Activated / Deactivated for every
                                    session that ever bound the shortcut id,
                                    closed ones too, so clients must filter
    Bound() -> a(osss)              (session, id, preferred_trigger,
                                    description) of every shortcut bound
    ClosedSessions() -> ao          sessions the client closed, in order
The calls themselves are in GetMethodCalls as dbusmock records them.
'''

import time

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE
from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'


def load(mock, parameters):
    mock.create_response = 0
    mock.bind_response = 0
    mock.bound = []  # (session, id, preferred_trigger, description)
    mock.closed_sessions = []
    mock.next_token = 0
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary(
        {'version': dbus.UInt32(parameters.get('version', 1))}, signature='sv'))


def _caller(sender):
    return sender.lstrip(':').replace('.', '_')


def _token(mock, options, key):
    if key in options:
        return str(options[key])
    mock.next_token += 1
    return f'fake{mock.next_token}'


def _answer_later(mock, request, code, results):
    '''Sends the Response once the method's reply has gone out.'''
    if code not in (0, 1, 2):
        return

    def send():
        mock.EmitSignalDetailed(REQUEST_IFACE, 'Response', 'ua{sv}',
                                [dbus.UInt32(code), dbus.Dictionary(results, signature='sv')],
                                {'path': request})
        return False
    GLib.idle_add(send)


def _shortcuts_of(mock, session):
    return dbus.Array([(shortcut_id, dbus.Dictionary({
        'description': dbus.String(description),
        'trigger_description': dbus.String(trigger),
    }, signature='sv')) for (s, shortcut_id, trigger, description) in mock.bound if s == session],
        signature='(sa{sv})')


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    caller = _caller(sender)
    request = f'{MAIN_OBJ}/request/{caller}/{_token(self, options, "handle_token")}'
    session = f'{MAIN_OBJ}/session/{caller}/{_token(self, options, "session_handle_token")}'
    results = {}
    if self.create_response == 0:
        self.AddObject(session, SESSION_IFACE, {}, [
            ('Close', '', '',
             f'objects["{MAIN_OBJ}"].closed_sessions.append(dbus.ObjectPath(self.path))'),
        ])
        # The real portal hands the handle out as a string.
        results['session_handle'] = dbus.String(session)
    _answer_later(self, request, self.create_response, results)
    return dbus.ObjectPath(request)


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o',
                     sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, _parent_window, options, sender=None):
    request = f'{MAIN_OBJ}/request/{_caller(sender)}/{_token(self, options, "handle_token")}'
    if session not in mockobject.objects:
        raise dbus.exceptions.DBusException('Invalid session',
                                            name='org.freedesktop.DBus.Error.AccessDenied')
    if self.bind_response == 0:
        for shortcut_id, info in shortcuts:
            self.bound.append((str(session), str(shortcut_id),
                               str(info.get('preferred_trigger', '')),
                               str(info.get('description', ''))))
    _answer_later(self, request, self.bind_response,
                  {'shortcuts': _shortcuts_of(self, session)})
    return dbus.ObjectPath(request)


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def ListShortcuts(self, session, options, sender=None):
    request = f'{MAIN_OBJ}/request/{_caller(sender)}/{_token(self, options, "handle_token")}'
    _answer_later(self, request, 0, {'shortcuts': _shortcuts_of(self, session)})
    return dbus.ObjectPath(request)


@dbus.service.method(MOCK_IFACE, in_signature='uu', out_signature='')
def SetResponses(self, create, bind):
    self.create_response = int(create)
    self.bind_response = int(bind)


def _emit_for(mock, signal, shortcut_id):
    stamp = dbus.UInt64(int(time.monotonic() * 1000))
    for session in sorted({s for (s, i, _t, _d) in mock.bound if i == shortcut_id}):
        mock.EmitSignal(MAIN_IFACE, signal, 'osta{sv}',
                        [dbus.ObjectPath(session), shortcut_id, stamp,
                         dbus.Dictionary({}, signature='sv')])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Activate(self, shortcut_id):
    _emit_for(self, 'Activated', shortcut_id)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Deactivate(self, shortcut_id):
    _emit_for(self, 'Deactivated', shortcut_id)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(osss)')
def Bound(self):
    return dbus.Array([(dbus.ObjectPath(s), i, t, d) for (s, i, t, d) in self.bound],
                      signature='(osss)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='ao')
def ClosedSessions(self):
    return dbus.Array(self.closed_sessions, signature='o')
