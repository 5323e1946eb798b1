<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>DiskNotifications</name>
    <message>
        <source>The secure disk needs a password</source>
        <translation>加密U盘需要设置密码</translation>
    </message>
    <message>
        <source>The ZV secure disk with serial number %1 (%2) has no password yet. Set one up to use the disk; setting it up formats the disk.</source>
        <translation>序列号为 %1（%2）的瓦罗加密U盘尚未设置密码。设置密码后即可使用；设置时会格式化U盘。</translation>
    </message>
    <message>
        <source>Set up…</source>
        <translation>设置…</translation>
    </message>
    <message>
        <source>No password tries are left on the ZV secure disk with serial number %1 (%2), and its data have been cleared. Set a new password to use the disk again.</source>
        <translation>序列号为 %1（%2）的瓦罗加密U盘已没有剩余的密码尝试次数，其数据已被清除。请设置新密码后再使用。</translation>
    </message>
    <message>
        <source>The secure disk is locked</source>
        <translation>加密U盘已锁定</translation>
    </message>
    <message>
        <source>The ZV secure disk with serial number %1 (%2) is locked. Unlock it to reach your files.</source>
        <translation>序列号为 %1（%2）的瓦罗加密U盘已锁定。解锁后即可访问您的文件。</translation>
    </message>
    <message>
        <source>Unlock…</source>
        <translation>解锁…</translation>
    </message>
    <message>
        <source>ZV Security</source>
        <translation>瓦罗安全工具</translation>
    </message>
</context>
</TS>
