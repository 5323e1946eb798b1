'''polkit's authority for the disk service's tests (a python-dbusmock template)

Like polkitd, it decides about a subject, not about whoever asks: it says
yes only to a subject of the kind "system-bus-name" whose name is a live
connection of the bus other than the asker's, for an allowed action. By
default it allows nothing. The test's controls, on org.freedesktop.DBus.Mock:
AllowUnknown(b), SetAllowed(as), HangActions(as) (questions about these
actions are never answered until ReleaseHangingCalls()), Questions() (one
line per question: action, subject's uid, flags, details) and Cancelled()
(the cancellation ids the asker gave up).
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.PolicyKit1'
MAIN_OBJ = '/org/freedesktop/PolicyKit1/Authority'
MAIN_IFACE = 'org.freedesktop.PolicyKit1.Authority'
SYSTEM_BUS = True


def load(mock, _parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'BackendName': 'local',
        'BackendVersion': '0.8.15',
        'BackendFeatures': dbus.UInt32(1, variant_level=1),
    }, signature='sv'))
    mock.allow_unknown = False
    mock.allowed = []
    mock.hanging_actions = []
    mock.hanging_calls = []
    mock.questions = []
    mock.cancelled = []


def _subject_uid(mock, subject, asker):
    '''The uid of the subject's connection; None for any other subject.'''
    kind, details = subject
    if kind != 'system-bus-name' or 'name' not in details:
        return None
    name = str(details['name'])
    if name == asker:
        return None
    bus = mock.connection
    try:
        return int(bus.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                     'GetConnectionUnixUser', 's', [name]))
    except dbus.exceptions.DBusException:
        return None


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})',
                     sender_keyword='sender', async_callbacks=('ok_cb', '_err_cb'))
def CheckAuthorization(self, subject, action_id, details, flags, _cancellation_id, ok_cb, _err_cb, sender=None):
    uid = _subject_uid(self, subject, sender)
    detail_text = ','.join(f'{k}={v}' for k, v in sorted(details.items()))
    self.questions.append(f'{action_id} uid={uid} flags={int(flags)} {detail_text}')
    allowed = uid is not None and (action_id in self.allowed or self.allow_unknown)
    ret = (allowed, False, {})
    if action_id in self.hanging_actions:
        self.hanging_calls.append((ok_cb, ret))
    else:
        ok_cb(ret)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def CancelCheckAuthorization(self, cancellation_id):
    self.cancelled.append(str(cancellation_id))


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def AllowUnknown(self, default):
    self.allow_unknown = default


@dbus.service.method(MOCK_IFACE, in_signature='as', out_signature='')
def SetAllowed(self, actions):
    self.allowed = [str(a) for a in actions]


@dbus.service.method(MOCK_IFACE, in_signature='as', out_signature='')
def HangActions(self, actions):
    self.hanging_actions = [str(a) for a in actions]


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ReleaseHangingCalls(self):
    for (cb, ret) in self.hanging_calls:
        cb(ret)
    self.hanging_calls = []


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Questions(self):
    return self.questions


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Cancelled(self):
    return self.cancelled
