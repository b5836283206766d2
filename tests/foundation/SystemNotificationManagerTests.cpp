#include "foundation/SystemNotificationManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/ScopedEnvironment.h"
#include "support/TestDirectories.h"

namespace quillmoor {
namespace {

// A fake notify-send on PATH that records its arguments, one per line, and ends as told.
class SystemNotificationManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(folder.path() / "bin");
        environment.set("PATH", (folder.path() / "bin").string() + ":/usr/bin:/bin");
        environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder.path() / "bus").string());
        environment.set("XDG_RUNTIME_DIR", folder.path().string());
        environment.set("FAKE_RECORD", record().string());
    }
    void installNotifySend(const std::string& ending) {
        const auto script = folder.path() / "bin" / "notify-send";
        std::ofstream(script)
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_RECORD\"\n"
            << ending << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    std::filesystem::path record() const { return folder.path() / "arguments.txt"; }
    std::string recorded() const {
        std::ifstream input(record());
        std::stringstream text;
        text << input.rdbuf();
        return text.str();
    }

    test::TemporaryFolder folder;
    test::ScopedEnvironment environment;
    SystemNotificationManager manager;
};

TEST_F(SystemNotificationManagerTest, PostedWithTitleBodyAndSound) {
    installNotifySend("exit 0");
    EXPECT_EQ(manager.post("event-1", "-New device", "Model: iPhone", true),
              SystemNotificationPostOutcome::posted());
    EXPECT_EQ(recorded(),
              "--app-name=Quillmoor\n--hint=string:x-quillmoor-identifier:event-1\n"
              "--hint=string:sound-name:message-new-instant\n--\n-New device\nModel: iPhone\n");

    EXPECT_EQ(manager.post("event-2", "T", "B", false), SystemNotificationPostOutcome::posted());
    EXPECT_NE(recorded().find("--hint=boolean:suppress-sound:true\n"), std::string::npos);
}

TEST_F(SystemNotificationManagerTest, RefusalIsFailedWithTheReason) {
    installNotifySend("echo 'GDBus.Error: no notification server' >&2; exit 1");
    EXPECT_EQ(manager.post("id", "T", "B", false),
              SystemNotificationPostOutcome::failed("GDBus.Error: no notification server"));

    installNotifySend("exit 4");
    EXPECT_EQ(manager.post("id", "T", "B", false),
              SystemNotificationPostOutcome::failed("notify-send ended with status 4"));

    std::filesystem::remove(folder.path() / "bin" / "notify-send");
    environment.set("PATH", (folder.path() / "bin").string());
    EXPECT_EQ(manager.post("id", "T", "B", false),
              SystemNotificationPostOutcome::failed("notify-send is not installed"));
}

TEST_F(SystemNotificationManagerTest, WithoutADesktopSessionNothingIsRun) {
    installNotifySend("exit 0");
    environment.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EXPECT_EQ(manager.post("id", "T", "B", true), SystemNotificationPostOutcome::notAuthorized());
    EXPECT_FALSE(std::filesystem::exists(record()));
}

}  // namespace
}  // namespace quillmoor
