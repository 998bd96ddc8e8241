/*
 * Runs a small script with a timer, a required module and a rejected promise, prints the captured
 * log, and checks that the first message arrived.
 */
#include "JsEnv.h"
#include "JsEnvRegistry.h"
#include "Logging/LogCapture.h"
#include "Misc/Paths.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

TEST(JsEnvSmoke, Runs)
{
    std::filesystem::create_directories("/tmp/pt/Content/JavaScript");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script loads.
    std::ofstream("/tmp/pt/Content/JavaScript/Main.js") << "console.log('hi', 1+1); setTimeout(()=>console.warn('t'),0); require('./b'); Promise.reject(new Error('rej'));";
    std::ofstream("/tmp/pt/Content/JavaScript/b.js") << "console.info('b', __filename, require('path').sep);";
    FPaths::SetProjectDir("/tmp/pt");
    FScopedLogCapture Capture(false);
    {
        puerts::FJsEnv Env;
        Env.Start("Main");
        // Ticks let the timer fire; the count bounds the wait.
        for (int i = 0; i < 100000 && !Capture.Contains("t"); ++i) puerts::FJsEnvRegistry::TickAll();
    }
    for (auto& L : Capture.GetLines()) printf("[%s] %s\n", L.Category.c_str(), L.Text.c_str());
    EXPECT_TRUE(Capture.Contains("hi 2"));
}
