#include "foundation/Observable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmoor {
namespace {

TEST(ObservableTests, NotifiesOnlyWhenTheValueChanges) {
    Observable<std::string> name("a");
    std::vector<std::string> seen;
    auto subscription = name.subscribe([&](const std::string& value) { seen.push_back(value); });
    name.set("a");
    name.set("b");
    name.set("b");
    name.set("c");
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(name.get(), "c");

    Observable<std::optional<std::string>> error;
    int calls = 0;
    auto errorSubscription = error.subscribe([&](const auto&) { ++calls; });
    error.set(std::nullopt);
    error.set("bad");
    error.set("bad");
    EXPECT_EQ(calls, 1);
}

TEST(ObservableTests, SubscriptionEndsWithItsToken) {
    Observable<int> value;
    int calls = 0;
    {
        auto subscription = value.subscribe([&](const int&) { ++calls; });
        value.set(1);
        Observable<int>::Subscription moved = std::move(subscription);
        value.set(2);
    }
    value.set(3);
    EXPECT_EQ(calls, 2);

    // A callback may read the value and unsubscribe others without deadlocking.
    Observable<int>::Subscription other = value.subscribe([&](const int&) { ++calls; });
    auto reader = value.subscribe([&](const int& v) {
        EXPECT_EQ(value.get(), v);
        other.reset();
    });
    value.set(4);
    value.set(5);
    EXPECT_EQ(calls, 3);

    // A token that outlives its observable is harmless.
    Observable<int>::Subscription dangling;
    {
        Observable<int> shortLived;
        dangling = shortLived.subscribe([](const int&) {});
    }
    dangling.reset();
}

}  // namespace
}  // namespace quillmoor
