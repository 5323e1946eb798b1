<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Cli</name>
    <message>
        <source>The disk service does not let you do this: polkit refused it. Ask your administrator to allow you to use the secure disk (over ssh, run pkttyagent to answer polkit&apos;s question).</source>
        <translation>磁盘服务不允许此操作：polkit 拒绝了它。请让管理员允许您使用加密U盘（通过 ssh 时，请运行 pkttyagent 来回答 polkit 的询问）。</translation>
    </message>
    <message>
        <source>The disk service is busy: too many requests are waiting for authorization, so it refused this one at once. Nothing was sent to the disk. Please finish or cancel the authorization requests that are waiting, then try again.</source>
        <translation>磁盘服务正忙：等待授权的请求过多，因此立即拒绝了这次请求。没有向U盘发送任何内容。请完成或取消正在等待的授权请求，然后重试。</translation>
    </message>
    <message>
        <source>The disk service zvsecurity-dbus is not reachable on the system bus (%1). Please start it, or ask your administrator.</source>
        <translation>无法在系统总线上连接磁盘服务 zvsecurity-dbus（%1）。请启动它，或联系管理员。</translation>
    </message>
    <message>
        <source>There is no terminal to ask for %1 on.</source>
        <translation>没有可以询问%1的终端。</translation>
    </message>
    <message>
        <source>No %1 was given.</source>
        <translation>未提供%1。</translation>
    </message>
    <message>
        <source>password set</source>
        <translation>已设置密码</translation>
    </message>
    <message>
        <source>no password</source>
        <translation>未设置密码</translation>
    </message>
    <message>
        <source>unlocked</source>
        <translation>已解锁</translation>
    </message>
    <message>
        <source>locked</source>
        <translation>已锁定</translation>
    </message>
    <message>
        <source>Could not read %1.</source>
        <translation>无法读取%1。</translation>
    </message>
    <message>
        <source>Refused %1: it is not valid UTF-8 text, or it holds a zero byte. Nothing was sent.</source>
        <translation>已拒绝%1：它不是有效的 UTF-8 文本，或含有零字节。未发送任何内容。</translation>
    </message>
    <message>
        <source>Refused %1: it is too long.</source>
        <translation>已拒绝%1：太长。</translation>
    </message>
    <message>
        <source>%1  serial %2  %3  %4, %5, tries left: %6</source>
        <translation>%1  序列号 %2  %3  %4，%5，剩余重试次数：%6</translation>
    </message>
    <message>
        <source>No secure disk was found.</source>
        <translation>未找到加密U盘。</translation>
    </message>
    <message>
        <source>There are several locked secure disks: name one by its device path or its serial number, for example: zvsecurity-cli %1 %2</source>
        <translation>有多个已锁定的加密U盘：请用设备路径或序列号指定其中一个，例如：zvsecurity-cli %1 %2</translation>
    </message>
    <message>
        <source>No locked secure disk was found (zvsecurity-cli list shows every secure disk).</source>
        <translation>未找到已锁定的加密U盘（zvsecurity-cli list 列出所有加密U盘）。</translation>
    </message>
    <message>
        <source>The disk could not be reached; nothing was changed.</source>
        <translation>无法访问U盘；未做任何更改。</translation>
    </message>
    <message>
        <source>Device:        %1</source>
        <translation>设备：      %1</translation>
    </message>
    <message>
        <source>Serial number: %1</source>
        <translation>序列号：    %1</translation>
    </message>
    <message>
        <source>Size:          %1 (%2 sectors)</source>
        <translation>容量：      %1（%2 个扇区）</translation>
    </message>
    <message>
        <source>Password:      %1</source>
        <translation>密码：      %1</translation>
    </message>
    <message>
        <source>set</source>
        <translation>已设置</translation>
    </message>
    <message>
        <source>not set</source>
        <translation>未设置</translation>
    </message>
    <message>
        <source>State:         %1</source>
        <translation>状态：      %1</translation>
    </message>
    <message>
        <source>Tries left:    %1</source>
        <translation>剩余重试：  %1</translation>
    </message>
    <message>
        <source>The password prompt could not be read from the disk.</source>
        <translation>获取密码提示信息失败，请检查U盘连接状态。</translation>
    </message>
    <message>
        <source>the password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>New password: </source>
        <translation>新密码：</translation>
    </message>
    <message>
        <source>Password: </source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>Use --password-stdin or --password-fd.</source>
        <translation>请使用 --password-stdin 或 --password-fd。</translation>
    </message>
    <message>
        <source>The password is empty.</source>
        <translation>输入密码为空。</translation>
    </message>
    <message>
        <source>The new password again: </source>
        <translation>再次输入新密码：</translation>
    </message>
    <message>
        <source>The password is not the same twice.</source>
        <translation>两次输入密码必须相同。</translation>
    </message>
    <message>
        <source>Password prompt (a hint that is shown before a login): </source>
        <translation>密码提示信息（登录前显示的提示）：</translation>
    </message>
    <message>
        <source>the password prompt</source>
        <translation>密码提示信息</translation>
    </message>
    <message>
        <source>Use --prompt TEXT.</source>
        <translation>请使用 --prompt 文本。</translation>
    </message>
    <message>
        <source>The disk is unlocked: %1</source>
        <translation>U盘已解锁：%1</translation>
    </message>
    <message>
        <source>The disk is unlocked; it has not come back on the bus yet.</source>
        <translation>U盘已解锁；它尚未重新出现。</translation>
    </message>
    <message>
        <source>The password is wrong. No tries are left: the disk has cleared its data. Set a new password with zvsecurity-cli set-password.</source>
        <translation>密码错误。重试次数已用完：U盘的数据已被清除。请用 zvsecurity-cli set-password 设置新密码。</translation>
    </message>
    <message>
        <source>The password is wrong. Tries left: %1.</source>
        <translation>密码错误。剩余重试次数：%1。</translation>
    </message>
    <message>
        <source>The password is wrong.</source>
        <translation>密码错误。</translation>
    </message>
    <message>
        <source>The password is too long for the disk: it keeps at most %1 bytes. Nothing was sent.</source>
        <translation>密码对U盘来说太长：最多 %1 个字节。未发送任何内容。</translation>
    </message>
    <message>
        <source>The password is right, but the disk could not be restarted. Please unplug the disk and plug it in again.</source>
        <translation>密码正确，但U盘无法重新启动。请拔出U盘后重新插入。</translation>
    </message>
    <message>
        <source>Setting the password...</source>
        <translation>正在设置密码...</translation>
    </message>
    <message>
        <source>Writing the password prompt...</source>
        <translation>正在写入密码提示信息...</translation>
    </message>
    <message>
        <source>Unlocking the disk...</source>
        <translation>正在解锁U盘...</translation>
    </message>
    <message>
        <source>Waiting for the formatted disk...</source>
        <translation>正在等待格式化后的U盘...</translation>
    </message>
    <message>
        <source>Waiting for the disk to come back...</source>
        <translation>正在等待U盘重新出现...</translation>
    </message>
    <message>
        <source>Formatting the disk...</source>
        <translation>正在格式化U盘...</translation>
    </message>
    <message>
        <source>Unlocking the formatted disk...</source>
        <translation>正在解锁格式化后的U盘...</translation>
    </message>
    <message>
        <source>The disk %1 already has a password: unlock it, or replace a forgotten password with zvsecurity-cli reset (which wipes the disk).</source>
        <translation>U盘 %1 已设置密码：请解锁它，或用 zvsecurity-cli reset 重置忘记的密码（将清除U盘数据）。</translation>
    </message>
    <message>
        <source>The disk %1 has no password yet: set one with zvsecurity-cli set-password.</source>
        <translation>U盘 %1 尚未设置密码：请用 zvsecurity-cli set-password 设置。</translation>
    </message>
    <message>
        <source>Type yes to accept the licence agreement: </source>
        <translation>输入 yes 以接受许可协议：</translation>
    </message>
    <message>
        <source>The licence agreement must be accepted: run on a terminal, or give --accept-licence.</source>
        <translation>必须接受许可协议：请在终端中运行，或使用 --accept-licence。</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>The licence agreement was not accepted; nothing was changed.</source>
        <translation>未接受许可协议；未做任何更改。</translation>
    </message>
    <message>
        <source>All data on the disk %1 will be erased and cannot be recovered. Type its serial number (%2) to go on: </source>
        <translation>U盘 %1 上的所有数据将被清除且无法恢复。输入其序列号（%2）以继续：</translation>
    </message>
    <message>
        <source>The wipe must be confirmed: run on a terminal and type the disk&apos;s serial number, or give --yes-wipe-data.</source>
        <translation>必须确认清除：请在终端中运行并输入U盘的序列号，或使用 --yes-wipe-data。</translation>
    </message>
    <message>
        <source>The serial number was not typed; nothing was changed.</source>
        <translation>未输入序列号；未做任何更改。</translation>
    </message>
    <message>
        <source>The password is too long for the disk: it keeps at most %1 bytes, and a character outside A-Z, a-z and 0-9 takes two to four of them. Please choose a shorter password.</source>
        <translation>密码对U盘来说太长：U盘最多保存 %1 个字节，A-Z、a-z 和 0-9 以外的字符各占二到四个字节。请选择更短的密码。</translation>
    </message>
    <message>
        <source>The password prompt contains the password.</source>
        <translation>密码提示信息不能包含密码。</translation>
    </message>
    <message>
        <source>The disk is ready: its password is set, it is formatted and unlocked (%1).</source>
        <translation>准备就绪：密码已设置，U盘已格式化并解锁（%1）。</translation>
    </message>
    <message>
        <source>The password could not be set; nothing was changed.</source>
        <translation>设置密码失败；未做任何更改。</translation>
    </message>
    <message>
        <source>The disk took the password but could not be restarted.</source>
        <translation>U盘接受了密码，但无法重新启动。</translation>
    </message>
    <message>
        <source>The option %1 takes no value.</source>
        <translation>选项 %1 不带值。</translation>
    </message>
    <message>
        <source>The option %1 needs a value.</source>
        <translation>选项 %1 需要一个值。</translation>
    </message>
    <message>
        <source>Give --password-stdin or --password-fd, not both.</source>
        <translation>请只使用 --password-stdin 或 --password-fd 之一。</translation>
    </message>
    <message>
        <source>A password is never taken from the command line, where other users and the shell&apos;s history can read it: type it when asked, or use --password-stdin or --password-fd.</source>
        <translation>密码从不从命令行获取，因为其他用户和 shell 历史记录可以读到它：请在询问时输入，或使用 --password-stdin 或 --password-fd。</translation>
    </message>
    <message>
        <source>No command given.</source>
        <translation>未给出命令。</translation>
    </message>
    <message>
        <source>%1 reads no password.</source>
        <translation>%1 不读取密码。</translation>
    </message>
    <message>
        <source>--prompt belongs to set-password and reset.</source>
        <translation>--prompt 只用于 set-password 和 reset。</translation>
    </message>
    <message>
        <source>--accept-licence belongs to set-password.</source>
        <translation>--accept-licence 只用于 set-password。</translation>
    </message>
    <message>
        <source>zvsecurity-cli --help shows the commands and options.</source>
        <translation>zvsecurity-cli --help 列出命令和选项。</translation>
    </message>
    <message>
        <source>The disk is in use: a file system on it is still open. Close the files and programs that use it and try again.</source>
        <translation>U盘正在使用中：其上的文件系统仍被打开。请关闭使用它的文件和程序后重试。</translation>
    </message>
    <message>
        <source>The new password is set, but the set-up did not finish. To finish it, unlock the disk with the new password (zvsecurity-cli unlock); if it says the disk is not formatted, run zvsecurity-cli format.</source>
        <translation>新密码已设置，但设置未完成。要完成设置，请用新密码解锁U盘（zvsecurity-cli unlock）；如果提示U盘未格式化，请运行 zvsecurity-cli format。</translation>
    </message>
    <message>
        <source>The disk is unlocked, but its set-up did not finish: it holds no file system. To finish it, run zvsecurity-cli format %1 (this wipes the disk).</source>
        <translation>U盘已解锁，但其设置未完成：U盘上没有文件系统。要完成设置，请运行 zvsecurity-cli format %1（这会清除U盘上的数据）。</translation>
    </message>
    <message>
        <source>The disk is locked: unlock it first with zvsecurity-cli unlock. Nothing was sent.</source>
        <translation>U盘已锁定：请先用 zvsecurity-cli unlock 解锁。未向U盘发送任何命令。</translation>
    </message>
    <message>
        <source>There are several unlocked secure disks: name one by its device path or its serial number.</source>
        <translation>有多个已解锁的安全盘：请用设备路径或序列号指定其中一个。</translation>
    </message>
    <message>
        <source>No unlocked secure disk was found (zvsecurity-cli list shows every secure disk).</source>
        <translation>未找到已解锁的安全盘（zvsecurity-cli list 列出所有安全盘）。</translation>
    </message>
    <message>
        <source>The disk is ready: it is formatted and unlocked (%1).</source>
        <translation>U盘已就绪：已格式化并已解锁（%1）。</translation>
    </message>
    <message>
        <source>The disk is not formatted yet. Unlock it again with its password (zvsecurity-cli unlock), then run zvsecurity-cli format again.</source>
        <translation>U盘尚未格式化。请用其密码再次解锁（zvsecurity-cli unlock），然后再次运行 zvsecurity-cli format。</translation>
    </message>
    <message>
        <source>Usage: zvsecurity-cli [--json] [--quiet] COMMAND [DISK] [OPTIONS]

Commands:
  list                 the secure disks, with their state
  status [DISK]        the state of a secure disk
  prompt [DISK]        the password prompt stored on the disk
  unlock [DISK]        unlock the disk with its password
  set-password [DISK]  set the first password (or a new one when no tries
                       are left) and format the disk
  reset [DISK]         replace a forgotten password; wipes the disk
  format [DISK]        finish a set-up that stopped: format the unlocked
                       disk; wipes it

DISK is a device path (/dev/sdb) or a serial number.

Options:
  --password-stdin     read the password as one line of standard input
  --password-fd N      read the password as one line of descriptor N
  --prompt TEXT        the password prompt (set-password, reset)
  --accept-licence     accept the licence agreement (set-password)
  --yes-wipe-data      wipe without typing the serial number (reset, format)
  --json               answer with one JSON object on standard output
  --quiet              no progress lines on standard error
  --help, --version

See zvsecurity-cli(1) for the exit statuses and the JSON fields.
</source>
        <translation>用法：zvsecurity-cli [--json] [--quiet] 命令 [U盘] [选项]

命令：
  list                 列出加密U盘及其状态
  status [U盘]         加密U盘的状态
  prompt [U盘]         U盘上保存的密码提示信息
  unlock [U盘]         用密码解锁U盘
  set-password [U盘]   设置第一个密码（或在重试次数用完后设置新密码）
                       并格式化U盘
  reset [U盘]          重置忘记的密码；将清除U盘数据
  format [U盘]         完成中断的设置：格式化已解锁的U盘；
                       将清除U盘数据

U盘 为设备路径（/dev/sdb）或序列号。

选项：
  --password-stdin     从标准输入读取一行作为密码
  --password-fd N      从描述符 N 读取一行作为密码
  --prompt 文本        密码提示信息（set-password、reset）
  --accept-licence     接受许可协议（set-password）
  --yes-wipe-data      不输入序列号即清除（reset、format）
  --json               在标准输出上以一个 JSON 对象作答
  --quiet              标准错误上不显示进度
  --help, --version

退出状态和 JSON 字段见 zvsecurity-cli(1)。
</translation>
    </message>
    <message>
        <source>--password-fd needs the number of an open descriptor other than 1 and 2.</source>
        <translation>--password-fd 需要一个已打开的描述符编号（不能是 1 或 2）。</translation>
    </message>
    <message>
        <source>Unknown option.</source>
        <translation>未知选项。</translation>
    </message>
    <message>
        <source>Unknown command.</source>
        <translation>未知命令。</translation>
    </message>
    <message>
        <source>Too many arguments for %1.</source>
        <translation>%1 的参数过多。</translation>
    </message>
    <message>
        <source>--yes-wipe-data belongs to reset and format.</source>
        <translation>--yes-wipe-data 只用于 reset 和 format。</translation>
    </message>
    <message>
        <source>The password is right, but the disk was not restarted.</source>
        <translation>密码正确，但U盘未重新启动。</translation>
    </message>
    <message>
        <source>The disk did not answer in time, so it is not known whether it took the password.</source>
        <translation>U盘未及时应答，无法确定它是否接受了密码。</translation>
    </message>
    <message>
        <source>It now shows %1 tries left.</source>
        <translation>U盘现在显示剩余 %1 次重试。</translation>
    </message>
    <message>
        <source>Refused the password prompt: it may hold at most %1 characters, and no control characters. Nothing was sent.</source>
        <translation>已拒绝该密码提示：最多 %1 个字符，且不能含控制字符。未发送任何内容。</translation>
    </message>
    <message>
        <source>Invalid password. Passwords must contain letters and numbers, and must be between 8 and 16 characters that a keyboard types without an input method (the login field takes no Chinese, Japanese or Korean characters).</source>
        <translation>密码无效，密码必须由8-16位数字和字母组成，且只能含不用输入法即可输入的字符（登录框不接受中文、日文或韩文字符）。</translation>
    </message>
    <message>
        <source>The command catalogue %1 cannot be read: the program is not installed completely. Nothing was sent to the disk. Please reinstall zvsecurity.</source>
        <translation>无法读取命令目录 %1：程序安装不完整。未向U盘发送任何命令。请重新安装 zvsecurity。</translation>
    </message>
    <message>
        <source>Nothing was changed on the disk.</source>
        <translation>U盘上没有任何改变。</translation>
    </message>
    <message>
        <source>No locked secure disk has the device path or serial number given (zvsecurity-cli list shows every secure disk).</source>
        <translation>没有设备路径或序列号为所给值的已锁定加密U盘（zvsecurity-cli list 列出所有加密U盘）。</translation>
    </message>
</context>
</TS>
