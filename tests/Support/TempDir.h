#pragma once
// A fresh directory under the system temp folder, removed with everything in it on destruction.
//
// A death test's child (GoogleTest's "threadsafe" style runs the test again in a new process) ends
// without destructors: its directories are named after the parent process, which removes them
// after each test.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace halvora::test {

namespace temp_dir_detail {

inline bool inDeathTestChild()
{
    return !GTEST_FLAG_GET(internal_run_death_test).empty();
}

inline std::string childPrefix(pid_t parent)
{
    return "halvora-test-of-" + std::to_string(parent) + "-";
}

// Removes what the death-test children of this process left behind, after every test.
class ChildDirectorySweeper final : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const std::string prefix = childPrefix(::getpid());
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
            if (entry.path().filename().string().starts_with(prefix)) {
                std::filesystem::remove_all(entry.path(), error);
            }
        }
    }
};

// Installed before main() parses the flags, so in children too, where it finds nothing to remove.
inline const bool sweeperInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildDirectorySweeper); // GoogleTest owns it
    return true;
}();

} // namespace temp_dir_detail

class TempDir {
public:
    TempDir()
    {
        const std::string prefix
            = temp_dir_detail::inDeathTestChild() ? temp_dir_detail::childPrefix(::getppid()) : "halvora-test-";
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A ThreadSanitizer build starts a thread of its own with the program's first one and keeps it, so
// one more is allowed there; the AddressSanitizer tree runs every test and counts exactly.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerThreads = 1;
#elif defined(__has_feature)
inline constexpr int kSanitizerThreads = __has_feature(thread_sanitizer) ? 1 : 0;
#else
inline constexpr int kSanitizerThreads = 0;
#endif

// The threads of this process now, as the kernel counts them.
inline int processThreadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) {
            return std::stoi(line.substr(8));
        }
    }
    return 0;
}

// Throws unless this is the process's one thread (beside a ThreadSanitizer build's own): getenv in
// another thread (curl, GLib, Qt, the C library's own) may read the table while setenv moves it,
// which crashes some runs. Setting the environment with a thread running fails every time instead.
inline void requireNoOtherThread(const std::string& what)
{
    if (const int threads = processThreadCount(); threads > 1 + kSanitizerThreads) {
        throw std::logic_error(what + " with " + std::to_string(threads)
            + " threads in the process: set it before any thread starts, or hand the value down (CTest runs "
              "each test in a process of its own)");
    }
}

// Sets an environment variable (or unsets it) for the scope and restores the earlier value, both
// while no other thread runs (see requireNoOtherThread): for a scope whose threads all end within it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value)
        : m_name(std::move(name))
    {
        requireNoOtherThread("ScopedEnv(" + m_name + ")");
        if (const char* old = std::getenv(m_name.c_str())) {
            m_old = old;
            m_hadOld = true;
        }
        if (value) {
            setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }
    ~ScopedEnv()
    {
        if (const int threads = processThreadCount(); threads > 1 + kSanitizerThreads) {
            ADD_FAILURE() << "~ScopedEnv(" << m_name << ") with " << threads
                          << " threads in the process: the value is left as it is; end the threads first, or "
                             "use ProcessEnv";
            return;
        }
        if (m_hadOld) {
            setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_hadOld = false;
};

// Sets an environment variable for the rest of the process, before any other thread starts: for a
// value that threads outliving the test read (the shared URL session's, a process-wide queue or
// notification centre, GLib's bus thread), which is never put back. CTest runs each test in a
// process of its own; a test program run whole stops at the next one, once threads run.
class ProcessEnv {
public:
    ProcessEnv(const std::string& name, const std::string& value)
    {
        requireNoOtherThread("ProcessEnv(" + name + ")");
        setenv(name.c_str(), value.c_str(), 1);
    }
    ProcessEnv(const ProcessEnv&) = delete;
    ProcessEnv& operator=(const ProcessEnv&) = delete;
};

} // namespace halvora::test
