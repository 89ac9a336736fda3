'''python3-dbusmock template: a StatusNotifierWatcher with a host registered

Plays the watcher a desktop's notification area runs on the session bus: it reports a host,
so applications show their icons as StatusNotifierItems, and records each item that
registers (RegisteredStatusNotifierItems, the signal StatusNotifierItemRegistered).
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, _parameters):
    # The method bodies run without this module's names: the interface is spelled out.
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '',
         'self.props["org.kde.StatusNotifierWatcher"]["RegisteredStatusNotifierItems"].append(args[0]); '
         'self.EmitSignal("org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", "s", [args[0]])'),
        ('RegisterStatusNotifierHost', 's', '', ''),
    ])
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': True,
        'ProtocolVersion': dbus.Int32(0),
    }, signature='sv'))
