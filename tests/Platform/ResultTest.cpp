/*
 * Checks Result, which holds either a value or an error made with Unexpected. It converts to true
 * only when it has a value, and value() and error() move out of an rvalue. Result<void, E> is a
 * success when default-made and can carry only an error.
 */
#include "Platform/Error/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvora::platform {
namespace {

Result<int, std::string> parsed(const std::string& text)
{
    if (text.empty()) {
        return Unexpected(std::string("empty"));
    }
    return std::stoi(text);
}

TEST(ResultTest, HoldsTheValueOrTheErrorAndSaysWhich)
{
    const auto good = parsed("42");
    ASSERT_TRUE(good);
    EXPECT_TRUE(good.has_value());
    EXPECT_EQ(good.value(), 42);
    EXPECT_EQ(*good, 42);

    const auto bad = parsed("");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "empty");
}

TEST(ResultTest, ValueAndErrorOfTheSameTypeStayApart)
{
    const Result<std::string, std::string> value("text");
    // Only the Unexpected wrapper makes this an error, since both sides are std::string.
    const Result<std::string, std::string> error(Unexpected(std::string("text")));
    EXPECT_TRUE(value.has_value());
    EXPECT_EQ(value.value(), "text");
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), "text");
}

TEST(ResultTest, MoveOnlyValuesAndErrorsMoveOut)
{
    Result<std::unique_ptr<int>, std::unique_ptr<std::string>> value(std::make_unique<int>(7));
    // Called on an rvalue, value() hands over the unique_ptr itself.
    const std::unique_ptr<int> taken = std::move(value).value();
    EXPECT_EQ(*taken, 7);

    Result<std::unique_ptr<int>, std::unique_ptr<std::string>> error(Unexpected(std::make_unique<std::string>("no")));
    const std::unique_ptr<std::string> reason = std::move(error).error();
    EXPECT_EQ(*reason, "no");
}

TEST(ResultTest, VoidResultIsSuccessByDefaultAndCarriesOnlyAnError)
{
    const Result<void, std::string> done;
    EXPECT_TRUE(done);
    // A string literal given to Unexpected becomes the std::string error.
    const Result<void, std::string> failed = Unexpected("disk full");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "disk full");

    // Assigning over a failure makes it a success again, and the other way round.
    Result<void, std::string> step = failed;
    // Copy-assigning a success over a failure, and then the reverse, switches which side is held.
    step = done;
    EXPECT_TRUE(step);
    step = failed;
    EXPECT_EQ(step.error(), "disk full");
}

} // namespace
} // namespace halvora::platform
