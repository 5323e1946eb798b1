// The command wrappers against a stand-in service: what each sends, what it
// copies back into the request, and what it refuses to send.
#include <gtest/gtest.h>

#include <cstring>

#include "build_cmd.h"
#include "gui_test_support.h"
#include "security_cmd.h"

namespace {

using guitest::Answer;
using guitest::FakeService;

// Fill values preset in every request's out_data and out_len. Any byte or length that differs from
// them afterwards shows that the wrapper wrote there.
const uint8_t kUntouched = 0xAB;
const uint32_t kUntouchedLen = 99;

// A request as the model fills it, with out_data and out_len preset so that
// a test sees whether the wrapper wrote them.
_USER_DATA_ request(const char *sub_name = "identify", const char *in = "")
{
    // Clearing the whole struct first leaves in_data all zero, so after the strcpy the text is
    // followed only by zeros. The tests rely on this when they compare the full 512-byte block
    // sent, for example "my hint" and then 505 zeros.
    _USER_DATA_ data;
    memset(&data, 0, sizeof(data));
    data.dev_name = "/dev/sdq1";
    data.cmd_name = "sendcmd";
    data.sub_name = sub_name;
    // The text must fit in in_data with its terminator. The default "" leaves in_data entirely
    // zero.
    strcpy(data.in_data, in);
    memset(data.out_data, kUntouched, sizeof(data.out_data));
    data.out_len = kUntouchedLen;
    return data;
}

// True only if every out_data byte still holds the fill and out_len is still 99. One written byte
// or a changed length makes it false.
bool out_untouched(const _USER_DATA_ &data)
{
    for (uint8_t b : data.out_data)
        if (b != kUntouched)
            return false;
    return data.out_len == kUntouchedLen;
}

// Byte i is i*7+1 truncated to a char: 1, 8, 15 and so on, wrapping at 37 to 4. Neighbouring bytes
// differ, so a copy that is shifted or cut short fails the comparison.
QByteArray pattern(int size)
{
    QByteArray p(size, '\0');
    for (int i = 0; i < size; i++)
        p[i] = static_cast<char>(i * 7 + 1);
    return p;
}

// Decodes the command record a wrapper sent. An inbuf of any other size gives an all-zero record,
// so the field checks fail instead of reading past the buffer.
protocol_cmd_s record_of(const QByteArray &inbuf)
{
    protocol_cmd_s cmd;
    memset(&cmd, 0, sizeof(cmd));
    if (inbuf.size() == static_cast<int>(sizeof(cmd)))
        memcpy(&cmd, inbuf.constData(), sizeof(cmd));
    return cmd;
}

// Each test starts with the shipped catalogue on disk and removes it afterwards. The fake service
// is created per test and records every call that reaches it.
class WrapperTest : public testing::Test {
protected:
    void SetUp() override { guitest::write_catalogue(guitest::shipped_catalogue()); }
    void TearDown() override { guitest::remove_catalogue(); }
    FakeService service{guitest::program_bus()};
};

// The four wrappers that carry a data block. Tests pick them by position: 0 to 2 copy data back, 2
// and 3 carry a password or prompt.
const struct {
    const char *name;
    int (*wrapper)(_USER_DATA_ *);
} kDataWrappers[] = {
    {"identify", identify},
    {"read", read},
    {"write", write},
    {"send_cmd", send_cmd},
};

TEST_F(WrapperTest, WithoutTheCatalogueNothingIsSent)
{
    // Undoes SetUp for this test only. Every wrapper must then refuse with CMD_ERR_CATALOGUE
    // before any call reaches the service.
    guitest::remove_catalogue();
    for (const auto &w : kDataWrappers) {
        SCOPED_TRACE(w.name);
        _USER_DATA_ data = request("setpwd", "pw");
        EXPECT_EQ(w.wrapper(&data), CMD_ERR_CATALOGUE);
        EXPECT_TRUE(out_untouched(data));
    }
    EXPECT_TRUE(service.calls().empty());
}

TEST_F(WrapperTest, IdentifyCopiesTheAnswerAndItsLength)
{
    Answer a;
    a.data = pattern(512);
    // Sets what the fake service returns for the next "getidentify" call.
    service.answer("getidentify", a);
    _USER_DATA_ data = request();
    ASSERT_EQ(identify(&data), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(data.out_data), 512), pattern(512));
    EXPECT_EQ(data.out_len, 512u);

    std::vector<guitest::Call> calls = service.calls_of("getidentify");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dev, "/dev/sdq1");
    // The record must be exactly 600 bytes. record_of decodes it only when that also matches
    // sizeof(protocol_cmd_s).
    ASSERT_EQ(calls[0].inbuf.size(), 600);
    protocol_cmd_s sent = record_of(calls[0].inbuf);
    EXPECT_EQ(sent.buffer_len, 512u);
    EXPECT_EQ(sent.data_to, DATA_FROM_DEV);
    EXPECT_EQ(sent.handle, 0);
    EXPECT_TRUE(calls[0].indata.isEmpty());
}

TEST_F(WrapperTest, IdentifyFailureLeavesTheRequestAsItWas)
{
    Answer a;
    // The service status comes back unchanged as the wrapper's return value, and nothing is copied
    // into the request.
    a.status = 260;
    service.answer("getidentify", a);
    _USER_DATA_ data = request();
    EXPECT_EQ(identify(&data), 260);
    EXPECT_TRUE(out_untouched(data));
}

TEST_F(WrapperTest, ReadSetsTheLengthEvenWhenItFails)
{
    Answer failed;
    failed.status = 58;
    service.answer("read", failed);
    _USER_DATA_ data = request();
    EXPECT_EQ(read(&data), 58);
    // out_len is already 512 although the read failed, while the first and last data bytes keep
    // the fill.
    EXPECT_EQ(data.out_len, 512u);
    EXPECT_EQ(data.out_data[0], kUntouched);
    EXPECT_EQ(data.out_data[511], kUntouched);

    Answer ok;
    ok.data = pattern(512);
    service.answer("read", ok);
    data = request();
    ASSERT_EQ(read(&data), 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(data.out_data), 512), pattern(512));
    protocol_cmd_s sent = record_of(service.calls_of("read").back().inbuf);
    EXPECT_EQ(sent.data_to, DATA_FROM_DEV);
    EXPECT_EQ(sent.u.rw.lba, 0x10u);
}

// The service reads into an area of its own and refuses a read that
// brings data: whatever the request's block holds stays here.
TEST_F(WrapperTest, ReadSendsNoData)
{
    // Replaces the catalogue with a single read entry. The request carries "abc" in in_data, yet
    // the call must arrive with no data. The return value is not checked.
    guitest::write_catalogue("<SecurityCmd><command name=\"read\" subname=\"readparam\">"
                             "<data sectorCount=\"1\" isRead=\"1\"><field offset=\"0\"/></data>"
                             "<arg feature=\"0x5A\" lba=\"0x10\" sectors=\"1\"/></command></SecurityCmd>");
    _USER_DATA_ data = request("", "abc");
    read(&data);
    ASSERT_EQ(service.calls_of("read").size(), 1u);
    EXPECT_TRUE(service.calls_of("read")[0].indata.isEmpty());
}

TEST_F(WrapperTest, WriteCopiesTheBlockItSentWhateverTheStatus)
{
    // The same checks run for a success and a failure status. write copies the block it sent into
    // out_data in both cases.
    for (int status : {0, 58}) {
        SCOPED_TRACE(status);
        Answer a;
        a.status = status;
        a.data = pattern(512); // not used
        service.answer("write", a);
        _USER_DATA_ data = request("", "my hint");
        EXPECT_EQ(write(&data), status);
        // The expected block is the in_data text padded with zeros to one 512-byte sector.
        QByteArray block(512, '\0');
        memcpy(block.data(), "my hint", 7);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(data.out_data), 512), block);
        EXPECT_EQ(data.out_len, 512u);
        EXPECT_EQ(service.calls_of("write").back().indata, block);
    }
}

TEST_F(WrapperTest, SendCmdSendsTheBlockAndCopiesNothingBack)
{
    Answer a;
    a.data = pattern(512);
    service.answer("send_cmd", a);
    _USER_DATA_ data = request("verifypwd", "secret");
    EXPECT_EQ(send_cmd(&data), 0);
    EXPECT_TRUE(out_untouched(data));
    std::vector<guitest::Call> calls = service.calls_of("send_cmd");
    ASSERT_EQ(calls.size(), 1u);
    QByteArray block(512, '\0');
    memcpy(block.data(), "secret", 6);
    EXPECT_EQ(calls[0].indata, block);
    protocol_cmd_s sent = record_of(calls[0].inbuf);
    EXPECT_EQ(sent.u.send_cmd.sc.scsi_ata.ata_command, 0xFB);
    EXPECT_EQ(sent.buffer_len, 512u);
}

// Every call lets polkit ask the user (through the desktop's agent), and the
// password or prompt a request carried is gone from it once sent.
TEST_F(WrapperTest, CallsAllowInteractiveAuthorizationAndForgetTheirSecret)
{
    // Default answers, so both calls succeed.
    service.answer("send_cmd", Answer());
    service.answer("write", Answer());
    _USER_DATA_ password = request("verifypwd", "Pässwort12");
    EXPECT_EQ(send_cmd(&password), 0);
    _USER_DATA_ prompt = request("", "我的提示");
    EXPECT_EQ(write(&prompt), 0);
    // After each call the whole in_data array must be zero.
    for (const _USER_DATA_ *data : {&password, &prompt})
        EXPECT_EQ(QByteArray(data->in_data, sizeof(data->in_data)), QByteArray(sizeof(data->in_data), '\0'));
    _USER_DATA_ id = request();
    identify(&id);
    _USER_DATA_ r = request();
    reset(&r);
    const std::vector<guitest::Call> calls = service.calls();
    // The four calls in order are send_cmd, write, identify and reset. Each must have asked for
    // interactive authorization.
    ASSERT_EQ(calls.size(), 4u);
    for (const guitest::Call &c : calls)
        EXPECT_TRUE(c.interactive) << c.method.toStdString();
    // The password did reach the service, so in_data was cleared only after sending. "Pässwort12"
    // is 11 bytes because ä takes two bytes in UTF-8.
    EXPECT_EQ(calls[0].indata.left(11), QByteArray("Pässwort12"));
}

// A password or prompt refused before it was sent (no catalogue, no
// terminating zero) is gone from the request all the same.
TEST_F(WrapperTest, ARefusedRequestForgetsItsSecretToo)
{
    const QByteArray zeros(sizeof(_USER_DATA_::in_data), '\0');
    // Only write and send_cmd, the wrappers that carry a password or prompt.
    for (const auto &w : {kDataWrappers[2], kDataWrappers[3]}) {
        SCOPED_TRACE(w.name);
        guitest::remove_catalogue();
        _USER_DATA_ data = request("setpwd", "Pässwort12");
        EXPECT_EQ(w.wrapper(&data), CMD_ERR_CATALOGUE);
        EXPECT_EQ(QByteArray(data.in_data, sizeof(data.in_data)), zeros);
        // The catalogue is written back here because the loop removed it above. The unterminated
        // case has to fail for its own reason, not for a missing catalogue.
        guitest::write_catalogue(guitest::shipped_catalogue());
        data = request("setpwd");
        // Filling in_data with 'x' leaves no terminating zero anywhere in it.
        memset(data.in_data, 'x', sizeof(data.in_data));
        EXPECT_EQ(w.wrapper(&data), CMD_ERR_PARAM_UNTERMINATED);
        EXPECT_EQ(QByteArray(data.in_data, sizeof(data.in_data)), zeros);
    }
    EXPECT_TRUE(service.calls().empty());
}

TEST_F(WrapperTest, NullDeviceNameIsSentAsAnEmptyName)
{
    _USER_DATA_ data = request();
    // identify and reset must both pass an empty name rather than fail.
    data.dev_name = nullptr;
    identify(&data);
    reset(&data);
    std::vector<guitest::Call> calls = service.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].dev, "");
    EXPECT_EQ(calls[1].dev, "");
}

TEST_F(WrapperTest, ResetAndFormatPassTheNameAndTheStatus)
{
    Answer r;
    r.status = -1;
    // Negative and large statuses are both handed back as they are.
    service.answer("reset", r);
    Answer f;
    f.status = 315;
    service.answer("format", f);
    _USER_DATA_ data = request();
    EXPECT_EQ(reset(&data), -1);
    EXPECT_EQ(format(&data), 315);
    EXPECT_TRUE(out_untouched(data));
    ASSERT_EQ(service.calls().size(), 2u);
    // The second call is format, and it still carries the request's device name.
    EXPECT_EQ(service.calls()[1].dev, "/dev/sdq1");
}

TEST_F(WrapperTest, AnswerLongerThanOutDataIsRefused)
{
    Answer a;
    // 513 bytes is one more than the 512 checked in out_data. The request is reused because
    // identify left it untouched.
    a.data = pattern(513);
    service.answer("getidentify", a);
    service.answer("read", a);
    _USER_DATA_ data = request();
    EXPECT_EQ(identify(&data), CMD_ERR_DATA_TOO_LONG);
    EXPECT_TRUE(out_untouched(data));
    EXPECT_EQ(read(&data), CMD_ERR_DATA_TOO_LONG);
    // Only the first byte is checked for read, since read may already have set out_len.
    EXPECT_EQ(data.out_data[0], kUntouched);
}

TEST_F(WrapperTest, DataBlockLongerThanOutDataIsNotSent)
{
    // Two sectors make a 1024-byte block, as the send_cmd check below shows, which is more than
    // the 512 out_data holds.
    const char *two_sectors = "<data sectorCount=\"2\" timeout=\"10\" isRead=\"1\"/>";
    guitest::write_catalogue(std::string("<SecurityCmd>") +
                             "<command name=\"sendcmd\" subname=\"identify\">" + two_sectors + "<arg/></command>" +
                             "<command name=\"read\" subname=\"readparam\">" + two_sectors + "<arg/></command>" +
                             "<command name=\"write\" subname=\"writeparam\">" + two_sectors + "<arg/></command>" +
                             "<command name=\"sendcmd\" subname=\"big\">" + two_sectors + "<arg/></command>" +
                             "</SecurityCmd>");
    // identify, read and write would copy the block back, so each refuses before sending anything.
    for (const auto &w : {kDataWrappers[0], kDataWrappers[1], kDataWrappers[2]}) {
        SCOPED_TRACE(w.name);
        _USER_DATA_ data = request();
        EXPECT_EQ(w.wrapper(&data), CMD_ERR_DATA_TOO_LONG);
        EXPECT_TRUE(out_untouched(data));
    }
    EXPECT_TRUE(service.calls().empty());

    _USER_DATA_ data = request("big");
    EXPECT_EQ(send_cmd(&data), 0) << "send_cmd copies nothing back, so its block may be longer";
    ASSERT_EQ(service.calls_of("send_cmd").size(), 1u);
    EXPECT_EQ(service.calls_of("send_cmd")[0].indata.size(), 1024);
}

TEST_F(WrapperTest, UnterminatedParameterIsNotSent)
{
    // All four wrappers refuse an in_data with no terminator. They leave the output alone and send
    // nothing.
    for (const auto &w : kDataWrappers) {
        SCOPED_TRACE(w.name);
        _USER_DATA_ data = request("setpwd");
        memset(data.in_data, 'x', sizeof(data.in_data));
        EXPECT_EQ(w.wrapper(&data), CMD_ERR_PARAM_UNTERMINATED);
        EXPECT_TRUE(out_untouched(data));
    }
    EXPECT_TRUE(service.calls().empty());
}

} // namespace
