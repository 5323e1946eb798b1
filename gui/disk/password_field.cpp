/*
 * The password field of the disk's set and verify commands: the catalogue
 * says how many bytes it holds. Apart from the model, so that the pages'
 * test model shares the same rule.
 */
#include <QString>

#include "build_cmd.h"
#include "security_cmd.h"
#include "zvsecurity_disk.h"

int ZVSecurityDisk::password_field_length()
{
    /* The same password is set and verified: the smaller room counts. */
    int room = -1;
    for (const char *entry : {"setpwd", "verifypwd"}) {
        int length = 0;
        if (catalogue_entry_limits(QString::fromLatin1(entry), &length, nullptr) != 0)
            return 0;
        if (room < 0 || length < room)
            room = length;
    }
    /* in_data keeps a terminating zero. */
    return room < USER_DATA_SIZE ? room : USER_DATA_SIZE - 1;
}

bool ZVSecurityDisk::password_fits(const QString &v_password)
{
    const int room = password_field_length();
    return room > 0 && v_password.toUtf8().size() <= room;
}

bool ZVSecurityDisk::catalogue_readable()
{
    return password_field_length() > 0;
}

QString ZVSecurityDisk::catalogue_file()
{
    return catalogue_path();
}
