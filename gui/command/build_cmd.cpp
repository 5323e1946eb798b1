/*
 * Catalogue reader: one entry of SecurityCmd.xml into a command record.
 * Every attribute is an integer (decimal or 0x hexadecimal, missing = 0).
 */
#include "build_cmd.h"

#include <QCoreApplication>
#include <QDebug>

#include <pugixml.hpp>

#include "catalogue_entry.h"

#include <cstring>
#include <fstream>
#include <memory>

// Setting the pointer to null after delete[] makes a second release harmless, since delete[] on a
// null pointer does nothing; build_cmd relies on this when it releases the same record more than
// once.
void release_cmd_buffer(protocol_cmd_s &v_cmd)
{
    delete[] v_cmd.buffer;
    v_cmd.buffer = nullptr;
}

int read_param_file(const std::string &v_path, char **v_buffer, int &v_len)
{
    std::ifstream file(v_path, std::ios::binary);
    if (!file.is_open())
        return CMD_ERR_CATALOGUE;

    // The size comes from seeking to the end; when tellg fails it is -1, which is clamped to 0 so
    // the allocations below are zero-length instead of huge.
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    if (size < 0)
        size = 0;
    file.seekg(0, std::ios::beg);
    *v_buffer = new char[static_cast<size_t>(size)]();

    // The file is always read into the scratch block, but only an xml path copies it out; any
    // other path gets a zero-filled block of the same size.
    std::unique_ptr<char[]> scratch(new char[static_cast<size_t>(size)]);
    file.read(scratch.get(), size);

    // The extension is whatever follows the last dot, or the whole path when there is none:
    // "dir/SecurityCmd.xml" gives "xml". The comparison is case-sensitive.
    size_t dot = v_path.rfind('.');
    std::string extension = dot == std::string::npos ? v_path : v_path.substr(dot + 1);
    if (extension == "xml") {
        if (size > 0)
            memcpy(*v_buffer, scratch.get(), static_cast<size_t>(size));
        v_len = static_cast<int>(size);
    }
    return CMD_SUCCESS;
}

/* The bytes a parameter may take: the first field's length attribute, or
 * without it what every field's offset leaves of the data block (the
 * length is optional and the block is what the parameter is copied into);
 * 0 without a field. */
static int field_room(const pugi::xml_node &v_data)
{
    // Without a length attribute the room is the smallest space any offset leaves. With a block of
    // 1024 bytes and offsets 0 and 512, room starts at 1024, stays there for offset 0 and drops to
    // 512. A negative offset, or one past the block, makes the room 0. Every sibling after the
    // first field counts, whatever its name, and a missing offset reads as 0.
    pugi::xml_node first = v_data.child("field");
    if (!first)
        return 0;
    pugi::xml_attribute length = first.attribute("length");
    if (length)
        return length.as_int();
    const int sectors = catalogue_sector_count(v_data);
    // The same range that build_cmd refuses with CMD_ERR_SECTOR_COUNT; outside it the room is 0.
    if (sectors < 1 || sectors > CATALOGUE_MAX_SECTOR_COUNT)
        return 0;
    int room = sectors * CATALOGUE_SECTOR_SIZE;
    for (pugi::xml_node field = first; field; field = field.next_sibling()) {
        const int offset = field.attribute("offset").as_int();
        const int left = offset < 0 ? 0 : sectors * CATALOGUE_SECTOR_SIZE - offset;
        if (left < room)
            room = left < 0 ? 0 : left;
    }
    return room;
}

QString catalogue_path()
{
    return QCoreApplication::applicationDirPath() + "/" SECURITY_CMD_FILE;
}

int catalogue_entry_limits(const QString &v_subname, int *v_field_length, uint32_t *v_timeout_s)
{
    const QString path = catalogue_path();
    char *text = nullptr;
    int text_len = 0;
    int status = read_param_file(path.toUtf8().toStdString(), &text, text_len);
    if (status != CMD_SUCCESS)
        return status;
    pugi::xml_document doc;
    // The parse result is not checked. A failed parse leaves an empty document, the lookups below
    // then return null nodes, and the call ends in CMD_ERR_CATALOGUE. load_buffer keeps its own
    // copy of the text, so the text can be freed right after.
    doc.load_buffer(text, static_cast<size_t>(text_len));
    delete[] text;
    const QByteArray subname8 = v_subname.toUtf8();
    // pugixml lookups on a null node return null nodes, so a missing root, entry or data node all
    // end at the single check below.
    pugi::xml_node data =
        doc.first_child().find_child_by_attribute("command", "subname", subname8.constData()).child("data");
    if (!data)
        return CMD_ERR_CATALOGUE;
    if (v_field_length != nullptr)
        *v_field_length = field_room(data);
    if (v_timeout_s != nullptr)
        *v_timeout_s = data.attribute("timeout").as_uint();
    return CMD_SUCCESS;
}

int build_cmd(const QString &v_category, const QString &v_subname, protocol_cmd_s &v_cmd, const char *v_param)
{
    const QString path = catalogue_path();
    const QByteArray path8 = path.toUtf8();
    const QByteArray category8 = v_category.toUtf8();
    const QByteArray subname8 = v_subname.toUtf8();

    // The old buffer is released before any check, so every failure return leaves the record
    // without a data block.
    release_cmd_buffer(v_cmd);

    char *text = nullptr;
    int text_len = 0;
    int status = read_param_file(path8.toStdString(), &text, text_len);
    if (status != CMD_SUCCESS)
        return status;
    pugi::xml_document doc;
    doc.load_buffer(text, static_cast<size_t>(text_len));
    delete[] text;

    pugi::xml_node top = doc.first_child();
    if (!top) {
        qCritical("build cmd fail:%s. current cmd:%s", path8.constData(), category8.constData());
        return CMD_ERR_CATALOGUE;
    }
    if (!top.find_child_by_attribute("command", "name", category8.constData())) {
        qCritical("build cmd fail, can't find attribute, path:%s, cmd:%s", path8.constData(), category8.constData());
        return CMD_ERR_CATALOGUE;
    }
    /* The entry is the one of that sub-name, whatever its own category. */
    pugi::xml_node entry = top.find_child_by_attribute("command", "subname", subname8.constData());
    if (!entry) {
        qCritical("build cmd fail, can't find attribute, path:%s, cmd:%s", path8.constData(), subname8.constData());
        return CMD_ERR_CATALOGUE;
    }
    pugi::xml_node data = entry.child("data");
    if (!data) {
        release_cmd_buffer(v_cmd);
        qCritical("build cmd fail, can't find data node, path:%s, cmd:%s", path8.constData(), subname8.constData());
        return CMD_ERR_CATALOGUE;
    }
    pugi::xml_node arg = entry.child("arg");
    if (!arg) {
        release_cmd_buffer(v_cmd);
        qCritical("build cmd fail, can't find arg node, path:%s, cmd:%s", path8.constData(), subname8.constData());
        return CMD_ERR_CATALOGUE;
    }

    /* identify: the service issues it itself; only length and time-out count. */
    const catalogue_category category = catalogue_category_of(category8.constData());
    if (category == CATEGORY_UNKNOWN)
        return CMD_ERR_CATEGORY;
    catalogue_fill_arg(category, arg, v_cmd);

    const int sectors = catalogue_sector_count(data);
    if (sectors < 1 || sectors > CATALOGUE_MAX_SECTOR_COUNT) {
        qCritical("build cmd fail, sector count %d out of range, path:%s, cmd:%s", sectors, path8.constData(),
                  subname8.constData());
        return CMD_ERR_SECTOR_COUNT;
    }
    // buffer_len is sectors times CATALOGUE_SECTOR_SIZE. With the count bounded above, the product
    // cannot overflow.
    const uint32_t buffer_len = static_cast<uint32_t>(sectors) * CATALOGUE_SECTOR_SIZE;
    // v_param must be zero-terminated; run_data_command checks this before calling.
    const size_t param_len = strlen(v_param);

    /* Every place must hold the whole parameter before anything is copied.
     * A field's length attribute only documents the place. */
    pugi::xml_node first_field = data.child("field");
    // All offsets are checked before the block is allocated, so a bad field leaves nothing to
    // free.
    for (pugi::xml_node field = first_field; field; field = field.next_sibling()) {
        const int offset = field.attribute("offset").as_int();
        // The sum is taken in 64 bits. Example: block 512, offset 500, a 16-byte parameter gives
        // 516 > 512, so the command is refused.
        if (offset < 0 || static_cast<uint64_t>(offset) + param_len > buffer_len) {
            qCritical("build cmd fail, field offset %d out of range, path:%s, cmd:%s", offset, path8.constData(),
                      subname8.constData());
            return CMD_ERR_FIELD_RANGE;
        }
    }

    v_cmd.buffer_len = buffer_len;
    // The block is value-initialised to zeros. Because only param_len bytes are copied without the
    // terminator, each copy ends at a zero byte unless it reaches the end of the block.
    v_cmd.buffer = new uint8_t[buffer_len]();
    // An empty parameter copies nothing and leaves the block all zeros. The offsets were all
    // validated by the loop above.
    for (pugi::xml_node field = first_field; field && param_len > 0; field = field.next_sibling())
        memcpy(v_cmd.buffer + field.attribute("offset").as_int(), v_param, param_len);

    catalogue_fill_data_phase(data, v_cmd);
    return CMD_SUCCESS;
}
