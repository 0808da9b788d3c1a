// The POSIX stand-ins of the registry values: desktop entries and mimeapps.list.
#ifndef _WIN32
#include "platform/registration.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "platform/background_agent.hpp"
#include "support/files.hpp"
#include "support/recording_program.hpp"
#include "support/temp_dir.hpp"

namespace brisvan::platform {
namespace {

// Gives each test an empty home folder and unsets both XDG variables, so the entries go to the
// default places below HOME and the user's own files stay out of reach.
class Registration : public testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  test::ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
  test::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};

  // Both helpers read the file anew on each call, so a check sees the latest registration.
  std::string handler_entry() const { return test::read_file(home / ".local/share/applications/brisvan.desktop"); }
  std::string mimeapps() const { return test::read_file(home / ".config/mimeapps.list"); }
};

// The registration takes two files: the desktop entry says how to start the program, with %u
// standing for the URL, and mimeapps.list makes that entry the default for the scheme.
TEST_F(Registration, UrlHandlerEntryAndDefault) {
  register_url_handler("brisvan", "URL:Brisvan", "/opt/state/Brisvan.exe");
  EXPECT_EQ(handler_entry(),
            "[Desktop Entry]\nType=Application\nName=URL:Brisvan\nExec=\"/opt/state/Brisvan.exe\" %u\n"
            "MimeType=x-scheme-handler/brisvan;\nNoDisplay=true\n");
  EXPECT_EQ(mimeapps(), "[Default Applications]\nx-scheme-handler/brisvan=brisvan.desktop\n");
  // Twice gives the same files.
  register_url_handler("brisvan", "URL:Brisvan", "/opt/state/Brisvan.exe");
  // The line is replaced rather than added again, so registering at each start does not make the
  // file grow.
  EXPECT_EQ(mimeapps(), "[Default Applications]\nx-scheme-handler/brisvan=brisvan.desktop\n");
}

// Each row holds the file before and after. The key counts only inside [Default Applications]: in
// the first row the same key under [Added Associations] keeps other.desktop. Spaces around the
// equals sign do not hide an existing key, and comments, blank lines and other groups stay where
// they were.
TEST_F(Registration, TheUsersOtherDefaultsStay) {
  const std::pair<std::string, std::string> cases[] = {
      // Our key replaced in place, wherever it stands in the group.
      {"[Added Associations]\nx-scheme-handler/brisvan=other.desktop\n\n[Default Applications]\ntext/plain=ed.desktop\n"
       "x-scheme-handler/brisvan = old.desktop\nimage/png=eog.desktop\n",
       "[Added Associations]\nx-scheme-handler/brisvan=other.desktop\n\n[Default Applications]\ntext/plain=ed.desktop\n"
       "x-scheme-handler/brisvan=brisvan.desktop\nimage/png=eog.desktop\n"},
      // Added at the end of the group, before the next one.
      {"# mine\n[Default Applications]\ntext/plain=ed.desktop\n\n[Removed Associations]\na/b=c.desktop\n",
       "# mine\n[Default Applications]\ntext/plain=ed.desktop\nx-scheme-handler/brisvan=brisvan.desktop\n\n"
       "[Removed Associations]\na/b=c.desktop\n"},
      // A file without the group, and without a final line feed.
      {"[Added Associations]\na/b=c.desktop", "[Added Associations]\na/b=c.desktop\n\n[Default Applications]\n"
                                              "x-scheme-handler/brisvan=brisvan.desktop\n"},
  };
  for (const auto& [before, after] : cases) {
    // Overwrites what the row before left, so the rows do not depend on each other.
    test::write_file(home / ".config/mimeapps.list", before);
    register_url_handler("brisvan", "URL:Brisvan", "/s/Brisvan.exe");
    EXPECT_EQ(mimeapps(), after) << before;
  }
}

// A backslash in the path becomes two through the quoting and four through the string escapes; a
// dollar sign becomes \$ and then \\$. A line feed has to end up as \n, since a real one would cut
// the entry's line in two. Bytes that are not UTF-8 turn into U+FFFD.
TEST_F(Registration, ExecLinesSurviveBothLayersOfEscaping) {
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {"/home/a b/Brisvan.exe", "Exec=\"/home/a b/Brisvan.exe\" %u"},
      // Inside quotes \ " ` $ take a backslash, which the string escapes then double; % is doubled.
      {"/x/\"q\"/$HOME/`id`/100%/back\\slash/Brisvan.exe",
       R"(Exec="/x/\\"q\\"/\\$HOME/\\`id\\`/100%%/back\\\\slash/Brisvan.exe" %u)"},
      {"/x/line\nfeed/Brisvan.exe", "Exec=\"/x/line\\nfeed/Brisvan.exe\" %u"},
      {"/x/caf\xc3\xa9/\xff/Brisvan.exe", "Exec=\"/x/caf\xc3\xa9/\xef\xbf\xbd/Brisvan.exe\" %u"},
  };
  for (const auto& [program, exec] : cases) {
    register_url_handler("brisvan", "URL:Brisvan", program);
    // The line feeds on both sides make the whole line match, so nothing extra before or after it
    // goes unnoticed.
    EXPECT_NE(handler_entry().find("\n" + exec + "\n"), std::string::npos) << handler_entry();
  }
}

// The name given becomes both the file name and the Name line. There is no %u here, as no URL is
// passed at logon.
TEST_F(Registration, LogonStartWithTheAgentsCommand) {
  register_logon_start("BrisvanAgent", agent_run_command("/s/Brisvan.exe"));
  auto entry = home / ".config/autostart/BrisvanAgent.desktop";
  EXPECT_EQ(test::read_file(entry), "[Desktop Entry]\nType=Application\nName=BrisvanAgent\nExec=\"/s/Brisvan.exe\" run\n");
  // The same name again replaces the entry, so the old command without the state folder is gone.
  register_logon_start("BrisvanAgent", agent_run_command("/s/Brisvan.exe", std::filesystem::path("/my state")));
  EXPECT_EQ(test::read_file(entry),
            "[Desktop Entry]\nType=Application\nName=BrisvanAgent\nExec=\"/s/Brisvan.exe\" --state \"/my state\" run\n");
}

TEST_F(Registration, XdgFoldersWhenSetAndAbsolute) {
  test::TempDir data, config;
  {
    // The inner block limits how long the absolute folders are in force; the later part of the
    // test needs other values.
    test::ScopedEnv d("XDG_DATA_HOME", data.path().string());
    test::ScopedEnv c("XDG_CONFIG_HOME", config.path().string());
    register_url_handler("brisvan", "URL:Brisvan", "/s/Brisvan.exe");
    register_logon_start("BrisvanAgent", agent_run_command("/s/Brisvan.exe"));
  }
  EXPECT_TRUE(std::filesystem::exists(data / "applications/brisvan.desktop"));
  EXPECT_TRUE(std::filesystem::exists(config / "mimeapps.list"));
  EXPECT_TRUE(std::filesystem::exists(config / "autostart/BrisvanAgent.desktop"));
  // Nothing may be written below HOME when both variables give usable folders.
  EXPECT_FALSE(std::filesystem::exists(home / ".config"));
  // Empty and relative values fall back to HOME.
  test::ScopedEnv d("XDG_DATA_HOME", "");
  // A relative value would depend on the current folder, so it must be ignored like an empty one.
  test::ScopedEnv c("XDG_CONFIG_HOME", "relative");
  register_url_handler("brisvan", "URL:Brisvan", "/s/Brisvan.exe");
  EXPECT_FALSE(handler_entry().empty());
  EXPECT_FALSE(mimeapps().empty());
  // The two XDG values are still unusable at this point, so without HOME no folder is left to
  // choose and the call has to fail.
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(test::error_of([] { register_url_handler("brisvan", "URL:Brisvan", "/s/Brisvan.exe"); }),
            "Home directory is unavailable");
}

TEST_F(Registration, AFolderInTheWayIsTheSystemsError) {
  // Makes a folder with the entry's own name. The x inside keeps it from being empty, so it cannot
  // simply give way to the new file.
  std::filesystem::create_directories(home / ".config/autostart/BrisvanAgent.desktop/x");
  EXPECT_THROW(register_logon_start("BrisvanAgent", agent_run_command("/s/Brisvan.exe")), OsError);
}

}  // namespace
}  // namespace brisvan::platform
#endif
