'''A desktop portal offering only remote-desktop keyboards, for tests (python3-dbusmock).

Start it on a private session bus:
    /usr/bin/python3 -m dbusmock --session -t tests/fakes/portal_remote_desktop.py \
        [-p '{"start": 0}']

CreateSession, SelectDevices and Start return a Request path built from the
caller's unique name and its handle_token, and answer through that Request's
Response signal, as the real portal does. "start" is the code Start answers
with: 0 granted (a keyboard), 1 refused by the user, 2 failed.

Test controls, on the org.freedesktop.DBus.Mock interface of the main object:
    Keys() -> a(ius)   every NotifyKeyboardKeysym: keysym, state (1 down,
                       0 up), and the clipboard's text when it came (read
                       with xclip on the X display, with wl-paste on a
                       Wayland one without X; "" when it held none)
    Starts() -> u      how often Start was called
'''

import os
import subprocess

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.RemoteDesktop'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
KEYBOARD = 1


def load(mock, parameters):
    mock.start_code = int(parameters.get('start', 0))
    mock.keys = []
    mock.starts = 0
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary(
        {'version': dbus.UInt32(2), 'AvailableDeviceTypes': dbus.UInt32(7)}, signature='sv'))


def _request(sender, options):
    caller = sender.lstrip(':').replace('.', '_')
    return f'{MAIN_OBJ}/request/{caller}/{options["handle_token"]}'


def _answer_later(mock, request, code, results):
    def send():
        mock.EmitSignalDetailed(REQUEST_IFACE, 'Response', 'ua{sv}',
                                [dbus.UInt32(code), dbus.Dictionary(results, signature='sv')],
                                {'path': request})
        return False
    GLib.idle_add(send)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    request = _request(sender, options)
    session = f'{MAIN_OBJ}/session/{request.split("/")[-2]}/{options["session_handle_token"]}'
    _answer_later(self, request, 0, {'session_handle': dbus.String(session)})
    return dbus.ObjectPath(request)


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def SelectDevices(self, _session, options, sender=None):
    request = _request(sender, options)
    _answer_later(self, request, 0 if options.get('types', 0) & KEYBOARD else 2, {})
    return dbus.ObjectPath(request)


@dbus.service.method(MAIN_IFACE, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
def Start(self, _session, _parent, options, sender=None):
    self.starts += 1
    request = _request(sender, options)
    results = {'devices': dbus.UInt32(KEYBOARD)} if self.start_code == 0 else {}
    _answer_later(self, request, self.start_code, results)
    return dbus.ObjectPath(request)


def _clipboard_reader():
    # On a Wayland session without X, data control reads the clipboard
    # whichever client has the keyboard.
    if os.environ.get('WAYLAND_DISPLAY') and not os.environ.get('DISPLAY'):
        return ['wl-paste', '--no-newline', '--type', 'text']
    return ['xclip', '-o', '-selection', 'clipboard', '-t', 'UTF8_STRING']


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}iu', out_signature='')
def NotifyKeyboardKeysym(self, _session, _options, keysym, state):
    clip = subprocess.run(_clipboard_reader(), capture_output=True, timeout=5, check=False)
    text = clip.stdout.decode('utf-8', 'replace') if clip.returncode == 0 else ''
    self.keys.append((dbus.Int32(keysym), dbus.UInt32(state), dbus.String(text)))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(ius)')
def Keys(self):
    return dbus.Array(self.keys, signature='(ius)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def Starts(self):
    return dbus.UInt32(self.starts)
