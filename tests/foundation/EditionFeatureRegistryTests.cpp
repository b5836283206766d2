#include "foundation/EditionFeatureRegistry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

struct FakeRawSupport : CameraRawCodecSupport {};

TEST(EditionFeatureRegistryTests, SharedRegistryHasNothingRegistered) {
    auto& registry = EditionFeatureRegistry::shared();
    EXPECT_EQ(registry.cameraRawSupportForPath("/media/clip.braw"), nullptr);
    EXPECT_EQ(registry.cameraRawSupportForExtension("r3d"), nullptr);
    EXPECT_EQ(registry.cloudLocationSupport(), nullptr);
    EXPECT_EQ(registry.extendedValidationSupport(), nullptr);
    EXPECT_EQ(registry.teamNotificationSupport(), nullptr);
    EXPECT_TRUE(registry.startupTasks().empty());
    registry.runStartupTasks();
    EXPECT_EQ(EditionFeatureRegistry::cameraRawFileExtensions(), (std::set<std::string>{"braw", "r3d"}));
}

TEST(EditionFeatureRegistryTests, CameraRawLookupByLowerCasedExtension) {
    EditionFeatureRegistry registry;
    auto support = std::make_shared<FakeRawSupport>();
    registry.registerCameraRawSupport("BRAW", support);
    struct Case {
        const char* path;
        bool found;
    } cases[] = {
        {"/Volumes/Card/A001.braw", true}, {"/Volumes/Card/A001.BRAW", true}, {"clip.Braw", true},
        {"/dir.braw/", true},              {"/media/clip", false},           {"/media/clip.braw.txt", false},
        {"/media/.braw", false},           {"/media/clip.", false},          {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registry.cameraRawSupportForPath(c.path) == support, c.found) << c.path;
    }
    EXPECT_EQ(registry.cameraRawSupportForExtension("BrAw"), support);
    EXPECT_EQ(registry.cameraRawSupportForExtension("r3d"), nullptr);
}

TEST(EditionFeatureRegistryTests, StartupTasksRunInOrderAndMayUseTheRegistry) {
    EditionFeatureRegistry registry;
    std::vector<std::string> order;
    registry.addStartupTask([&] { order.push_back("A"); });
    registry.addStartupTask([&] {
        // Reading and even registering from inside a task must not deadlock.
        order.push_back(registry.cloudLocationSupport() ? "B found" : "B");
        registry.addStartupTask([&] { order.push_back("late"); });
    });
    registry.runStartupTasks();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(registry.startupTasks().size(), 3u);
}

}  // namespace
}  // namespace quillmoor
