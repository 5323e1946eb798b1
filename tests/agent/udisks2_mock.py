'''udisks2's object manager for the session agent's tests (a python-dbusmock
template)

Only what a desktop client of udisks2 reads to learn of disks: the object
manager at /org/freedesktop/UDisks2 (GetManagedObjects, InterfacesAdded,
InterfacesRemoved), drives with org.freedesktop.UDisks2.Drive and block
devices with org.freedesktop.UDisks2.Block (and Partition for a partition).
The test's controls, on org.freedesktop.DBus.Mock of the main object:
AddDrive(name, connection_bus, serial), AddBlock(name, device, drive_name,
is_partition) (drive_name empty: a block of no drive) and Remove(path). Each
announces the change as udisks2 does, with the object manager's signals.
'''

import dbus

from dbusmock import MOCK_IFACE
from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

DRIVE_IFACE = 'org.freedesktop.UDisks2.Drive'
BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'
PARTITION_IFACE = 'org.freedesktop.UDisks2.Partition'


def load(_mock, _parameters):
    pass


def _announce(self, path):
    self.object_manager_emit_added(path)
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='o')
def AddDrive(self, name, connection_bus, serial):
    path = f'{MAIN_OBJ}/drives/{name}'
    self.AddObject(path, DRIVE_IFACE, {
        'ConnectionBus': dbus.String(connection_bus),
        'Serial': dbus.String(serial),
        'Vendor': dbus.String('ZV'),
        'Model': dbus.String('Secure Disk'),
        'Removable': dbus.Boolean(True),
    }, [])
    return _announce(self, path)


@dbus.service.method(MOCK_IFACE, in_signature='sssb', out_signature='o')
def AddBlock(self, name, device, drive_name, is_partition):
    path = f'{MAIN_OBJ}/block_devices/{name}'
    drive = f'{MAIN_OBJ}/drives/{drive_name}' if drive_name else '/'
    self.AddObject(path, BLOCK_IFACE, {
        'Device': dbus.ByteArray(device.encode() + b'\0'),
        'PreferredDevice': dbus.ByteArray(device.encode() + b'\0'),
        'Drive': dbus.ObjectPath(drive),
        'Size': dbus.UInt64(16 * 1024 * 1024),
        'HintPartitionable': dbus.Boolean(not is_partition),
    }, [])
    if is_partition:
        mockobject.objects[path].AddProperties(PARTITION_IFACE, {
            'Number': dbus.UInt32(1),
            'Table': dbus.ObjectPath(path[:-1]),
        })
    return _announce(self, path)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def Remove(self, path):
    self.object_manager_emit_removed(path)
    self.RemoveObject(path)
