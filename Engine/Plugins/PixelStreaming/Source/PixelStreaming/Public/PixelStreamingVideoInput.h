// Video inputs of streamers. The back-buffer input reads what the application's window shows; it
// exists only while the user-interface framework runs. Game thread.
#pragma once
#include <memory>

class FPixelStreamingVideoInput
{
public:
    virtual ~FPixelStreamingVideoInput() = default;
};

class FPixelStreamingVideoInputBackBuffer : public FPixelStreamingVideoInput
{
public:
    // Null while the user-interface framework does not run.
    static std::shared_ptr<FPixelStreamingVideoInputBackBuffer> Create();
};
