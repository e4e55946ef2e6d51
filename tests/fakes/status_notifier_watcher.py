'''A tray host's StatusNotifierWatcher, for tests (python3-dbusmock).

Start it on a private session bus:
    /usr/bin/python3 -m dbusmock --session -t tests/fakes/status_notifier_watcher.py

It takes every RegisterStatusNotifierItem as a real watcher does (the item is
a bus name or an object path on the caller's connection), lists the items in
RegisteredStatusNotifierItems as "bus-name/object-path" and says that a host
is registered, which is what makes an application show its icon here.

Test controls, on the org.freedesktop.DBus.Mock interface of the main object:
    Items() -> as    the registered items as (unique bus name, object path)
                     pairs joined by a space, so a test can call them
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.items = []
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': dbus.Boolean(True),
        'ProtocolVersion': dbus.Int32(0),
    }, signature='sv'))
    mock.AddMethod(MAIN_IFACE, 'RegisterStatusNotifierHost', 's', '', '')


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='', sender_keyword='sender')
def RegisterStatusNotifierItem(self, service, sender=None):
    if service.startswith('/'):
        bus, path = sender, service
    else:
        bus, path = service, '/StatusNotifierItem'
    self.items.append((bus, path))
    names = dbus.Array([b + p for b, p in self.items], signature='s')
    self.UpdateProperties(MAIN_IFACE, {'RegisteredStatusNotifierItems': names})
    self.EmitSignal(MAIN_IFACE, 'StatusNotifierItemRegistered', 's', [bus + path])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Items(self):
    return [bus + ' ' + path for bus, path in self.items]
