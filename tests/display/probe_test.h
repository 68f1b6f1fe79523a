// SPDX-License-Identifier: GPL-3.0-or-later
// A test that runs the display probe with steps of its choosing and reads what
// it reports on standard error.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

class ProbeTest : public testing::Test {
protected:
    // The probe with `steps`, started as `o` says plus the environment changes
    // in `env`, its standard error captured.
    void start_probe(const std::vector<std::string>& steps, support::Options o, std::vector<std::string> env) {
        o.err = err_.fd();
        for (std::string& e : env) o.env.push_back(std::move(e));
        std::vector<std::string> argv = {DISPLAY_PROBE};
        argv.insert(argv.end(), steps.begin(), steps.end());
        process_ = std::make_unique<support::Process>(support::Process::exec(argv, o));
    }
    // Ended before the fixture's folders and captures go.
    void TearDown() override { process_.reset(); }

    std::size_t count_in_err(const std::string& text) const { return err_.count(text); }
    bool wait_err(const std::string& text, std::size_t times = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return err_.wait_for(text, times, timeout);
    }

    support::Capture err_;
    std::unique_ptr<support::Process> process_;
};
