#pragma once
// The backend emulator of the sign-up tests: started once per process, before the first test, and
// made the process's default backend (over HTTPS, trusting the emulator's test CA), so that the
// backend function set and the identity service reach it. GUI thread.

#include "Application/Qt/MainQueue.h"
#include "Platform/Backend/BackendApp.h"
#include "Support/BackendEmulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace halvora::test {

class SignUpBackend final : public testing::Environment {
public:
    explicit SignUpBackend(std::filesystem::path directory)
        : m_directory(std::move(directory))
    {
        s_instance = this;
    }
    ~SignUpBackend() override { s_instance = nullptr; }

    void SetUp() override
    {
        m_emulator = std::make_unique<BackendEmulator>(m_directory / "backend");
        platform::BackendApp::setDefault(
            std::make_shared<platform::BackendApp>(m_emulator->options(), m_emulator->makeSession(), app::mainQueue()));
    }
    void TearDown() override { m_emulator.reset(); }

    static BackendEmulator& emulator() { return *s_instance->m_emulator; }

private:
    static inline SignUpBackend* s_instance = nullptr;
    std::filesystem::path m_directory;
    std::unique_ptr<BackendEmulator> m_emulator;
};

} // namespace halvora::test
