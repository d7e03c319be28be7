/*
 * Checks the frame codec and the incremental frame reader together. Frames encoded into one byte
 * stream are fed back to the reader a byte at a time. Hand-built bodies each break a decoding
 * rule. A size limit is enforced on both the encoding and the reading side. As the cases spell
 * out, a frame is a 4-byte big-endian length followed by a body: a kind, an 8-byte call id, a
 * 2-byte-length selector for calls only, a 2-byte value count and tagged values.
 */
#include "Platform/Xpc/XpcFrameCodec.h"
#include "Platform/Xpc/XpcFrameReader.h"

#include <gtest/gtest.h>

using namespace halvora::platform;

namespace {

// Builds raw body bytes from small integers, so that cases can hold zero bytes and values above
// 0x7F; each int is narrowed to a char.
std::string body(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes) {
        out += static_cast<char>(b);
    }
    return out;
}

} // namespace

TEST(XpcFrameCodecTest, EveryWireTypeSurvivesTheRoundTripAcrossSplitReads)
{
    const XpcFrame call { XpcFrame::Kind::call, 7, "setListWithType:::",
        { XpcValue("blockingMalware"), XpcValue(XpcValue::List { "phishing", "", "é" }),
            XpcValue(XpcValue::Dictionary { { "hostname", "a.example" }, { "blocked", "true" } }), XpcValue(true),
            XpcValue(false), XpcValue() } };
    const XpcFrame reply { XpcFrame::Kind::reply, 7, {}, { XpcValue(XpcValue::List {}) } };
    std::vector<std::uint8_t> stream;
    ASSERT_TRUE(XpcFrameCodec::encode(call, stream));
    ASSERT_TRUE(XpcFrameCodec::encode(reply, stream));

    // One byte at a time: frames come out whole and in order, never early.
    XpcFrameReader reader;
    std::vector<XpcFrame> frames;
    for (std::uint8_t byte : stream) {
        reader.append(&byte, 1);
        // Drains every frame the bytes so far have completed; needMore ends the inner loop, and
        // any status other than frame fails with the reader's error text.
        for (auto next = reader.next(); next.status != XpcFrameReader::Next::Status::needMore; next = reader.next()) {
            ASSERT_EQ(next.status, XpcFrameReader::Next::Status::frame) << next.error;
            frames.push_back(next.frame);
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], call);
    EXPECT_EQ(frames[1], reply);
    // Nothing may stay buffered once the last byte has completed the second frame.
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(XpcFrameCodecTest, MalformedBodiesAreRejectedWithAReason)
{
    // kind, call id (8 bytes), [selector], value count, values
    const std::string id1 = body({ 0, 0, 0, 0, 0, 0, 0, 1 });
    // A reply has no selector, so in these cases the value count follows the call id directly.
    const std::string replyHead = body({ 2 }) + id1;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "empty body", "" },
        { "unknown kind", body({ 9 }) + id1 + body({ 0, 0 }) },
        { "call id 0", body({ 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) },
        { "empty selector", body({ 1 }) + id1 + body({ 0, 0, 0, 0 }) },
        { "selector beyond the frame", body({ 1 }) + id1 + body({ 0, 9, 'a' }) },
        { "selector not UTF-8", body({ 1 }) + id1 + body({ 0, 1, 0xFF, 0, 0 }) },
        { "too many values", replyHead + body({ 0, 65 }) },
        { "unknown value tag", replyHead + body({ 0, 1, 7 }) },
        { "boolean out of range", replyHead + body({ 0, 1, 4, 2 }) },
        { "text beyond the frame", replyHead + body({ 0, 1, 1, 0, 0, 0, 5, 'a' }) },
        { "overlong UTF-8", replyHead + body({ 0, 1, 1, 0, 0, 0, 2, 0xC0, 0xAF }) },
        { "UTF-16 surrogate", replyHead + body({ 0, 1, 1, 0, 0, 0, 3, 0xED, 0xA0, 0x80 }) },
        { "list count beyond the frame", replyHead + body({ 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF }) },
        { "dictionary count beyond the frame", replyHead + body({ 0, 1, 3, 0x10, 0, 0, 0 }) },
        { "duplicate dictionary key",
            replyHead + body({ 0, 1, 3, 0, 0, 0, 2, 0, 0, 0, 1, 'k', 0, 0, 0, 0, 0, 0, 0, 1, 'k', 0, 0, 0, 0 }) },
        { "trailing bytes", replyHead + body({ 0, 0, 0 }) },
        { "value missing", replyHead + body({ 0, 2, 0 }) },
    };
    for (const auto& c : cases) {
        // decodeBody takes a body without its length prefix; a rejection must give no frame and a
        // non-empty reason.
        const auto decoded = XpcFrameCodec::decodeBody(c.bytes);
        EXPECT_FALSE(decoded.frame.has_value()) << c.name;
        EXPECT_FALSE(decoded.error.empty()) << c.name;
    }
}

TEST(XpcFrameCodecTest, OversizedFramesAreRefusedOnBothSides)
{
    // Receiving: the announced length alone condemns the frame; its body is never waited for.
    XpcFrameReader reader(1024);
    // The length 0x00000401 is 1025, one over the reader's limit of 1024, so the reader reports
    // malformed from the 4 header bytes alone.
    const std::uint8_t header[] = { 0, 0, 4, 1 };
    reader.append(header, sizeof header);
    const auto next = reader.next();
    EXPECT_EQ(next.status, XpcFrameReader::Next::Status::malformed);
    EXPECT_NE(next.error.find("exceeds"), std::string::npos);

    // Sending: a frame over the limit, or with text that is not UTF-8, is not encoded at all.
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(
        XpcFrameCodec::encode({ XpcFrame::Kind::call, 1, "x:", { XpcValue(std::string(2000, 'a')) } }, out, 1024));
    EXPECT_FALSE(XpcFrameCodec::encode({ XpcFrame::Kind::call, 1, "x:", { XpcValue(std::string("\xFF")) } }, out));
    // Call id 0 is refused when encoding, just as the decoder rejects it.
    EXPECT_FALSE(XpcFrameCodec::encode({ XpcFrame::Kind::call, 0, "x:", {} }, out));
    // None of the three refused encodes appended anything to the output.
    EXPECT_TRUE(out.empty());

    // A well-formed frame right at the limit still passes.
    std::vector<std::uint8_t> exact;
    // Body size: kind 1 + call id 8 + value count 2 + value tag 1 + text length 4 = 16 bytes, so
    // 1008 characters of text make exactly 1024; the length prefix adds 4 more.
    ASSERT_TRUE(XpcFrameCodec::encode(
        { XpcFrame::Kind::reply, 1, {}, { XpcValue(std::string(1024 - 16, 'a')) } }, exact, 1024));
    EXPECT_EQ(exact.size(), 1024u + 4u);
    XpcFrameReader atLimit(1024);
    atLimit.append(exact.data(), exact.size());
    EXPECT_EQ(atLimit.next().status, XpcFrameReader::Next::Status::frame);
}
