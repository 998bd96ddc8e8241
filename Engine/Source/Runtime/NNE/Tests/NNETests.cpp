// Model data and the runtime registry, with fake runtimes.
#include "Logging/LogCapture.h"
#include "NNERuntime.h"

#include <gtest/gtest.h>

namespace
{
// Offers the CPU interface only. Its payload differs from the file by one added byte, so a test
// can tell a payload from the raw data.
class FFakeRuntime : public INNERuntime, public INNERuntimeCPU
{
public:
    explicit FFakeRuntime(FString InName) : Name(std::move(InName)) {}
    FString GetRuntimeName() const override { return Name; }
    std::shared_ptr<const std::vector<uint8>> CreateModelData(const FString& FileType,
                                                              const std::vector<uint8>& FileData) override
    {
        // Counted before the type check, so refused files count as well. The caching test reads
        // this to see how often the runtime was really asked.
        ++Payloads;
        if (FileType != "onnx")
            return nullptr;
        auto Payload = std::make_shared<std::vector<uint8>>(FileData);
        Payload->push_back(0xFF); // this runtime's own mark
        return Payload;
    }
    ECanCreateModelStatus CanCreateModelCPU(UNNEModelData&) const override
    {
        return ECanCreateModelStatus::Ok;
    }
    std::shared_ptr<IModelCPU> CreateModelCPU(UNNEModelData&) override { return nullptr; }
    FString Name;
    int Payloads = 0;
};

// The counterpart with only the GPU interface, used to show that a lookup depends on the interface
// as well as the name.
class FFakeGpuOnly : public INNERuntime, public INNERuntimeGPU
{
public:
    FString GetRuntimeName() const override { return "FakeGpu"; }
    std::shared_ptr<const std::vector<uint8>> CreateModelData(const FString&,
                                                              const std::vector<uint8>& Data) override
    {
        return std::make_shared<std::vector<uint8>>(Data);
    }
    ECanCreateModelStatus CanCreateModelGPU(UNNEModelData&) const override
    {
        return ECanCreateModelStatus::Ok;
    }
    std::shared_ptr<IModelGPU> CreateModelGPU(UNNEModelData&) override { return nullptr; }
};

// The second Init passes identical bytes, so the new id shows that it identifies the call and not
// the content.
TEST(NNEModelData, InitKeepsBytesAndGivesANewIdEachTime)
{
    UNNEModelData Data;
    EXPECT_TRUE(Data.GetFileId().empty());
    ASSERT_TRUE(Data.Init("onnx", {1, 2, 3}));
    const FString First = Data.GetFileId();
    EXPECT_EQ(32u, First.size());
    EXPECT_EQ((std::vector<uint8>{1, 2, 3}), Data.GetFileData());
    ASSERT_TRUE(Data.Init("onnx", {1, 2, 3}));
    EXPECT_NE(First, Data.GetFileId());
}

TEST(NNEModelData, BadInitIsRefusedWithAnErrorLine)
{
    // Must exist before the refused calls, as it can only hold lines logged during its lifetime.
    FScopedLogCapture Capture;
    UNNEModelData Data;
    // A good Init first gives the refusals something to lose. The two bad calls then each leave
    // out one of the required parts.
    ASSERT_TRUE(Data.Init("onnx", {7}));
    EXPECT_FALSE(Data.Init("", {1}));
    EXPECT_FALSE(Data.Init("onnx", {}));
    EXPECT_TRUE(Capture.Contains("Model data needs a file type and file data."));
    EXPECT_EQ((std::vector<uint8>{7}), Data.GetFileData()) << "a refused init loses nothing";
}

TEST(NNERuntimes, PayloadsAreMadeOncePerRuntimeAndDroppedByInit)
{
    // The test keeps its own pointer so that it can read the call counter after handing the
    // runtime to the registry.
    auto Runtime = std::make_shared<FFakeRuntime>("FakeCpu");
    UE::NNE::RegisterRuntime(Runtime);
    UNNEModelData Data;
    Data.Init("onnx", {4, 5});
    const auto Payload = Data.GetModelData("FakeCpu");
    ASSERT_TRUE(Payload);
    EXPECT_EQ((std::vector<uint8>{4, 5, 0xFF}), *Payload);
    // Compares the pointers, not the bytes: the second request must return the very same payload
    // object, with the counter still at 1.
    EXPECT_EQ(Payload, Data.GetModelData("FakeCpu"));
    EXPECT_EQ(1, Runtime->Payloads);
    EXPECT_EQ(nullptr, Data.GetModelData("Missing"));
    // After a new Init the old payload {4, 5, 0xFF} must not come back. The runtime is asked again
    // and makes {6, 0xFF} from the new byte.
    Data.Init("onnx", {6});
    EXPECT_EQ((std::vector<uint8>{6, 0xFF}), *Data.GetModelData("FakeCpu"));
    // The fake accepts only "onnx", so this covers a runtime that is found but cannot use the
    // file, unlike "Missing" above.
    Data.Init("tflite", {6});
    EXPECT_EQ(nullptr, Data.GetModelData("FakeCpu"));
    // The registry outlives the test, so the fake is removed to keep it out of later tests.
    UE::NNE::UnregisterRuntime("FakeCpu");
}

// GetRuntime has two ways to give null: the name is unknown, or the runtime is there but the cast
// to the wanted interface fails. Both are covered.
TEST(NNERuntimes, LookupsByNameAndInterface)
{
    UE::NNE::RegisterRuntime(std::make_shared<FFakeRuntime>("FakeCpu"));
    UE::NNE::RegisterRuntime(std::make_shared<FFakeGpuOnly>());
    EXPECT_TRUE(UE::NNE::GetRuntime<INNERuntimeCPU>("FakeCpu"));
    EXPECT_FALSE(UE::NNE::GetRuntime<INNERuntimeGPU>("FakeCpu")) << "foreign interface";
    EXPECT_TRUE(UE::NNE::GetRuntime<INNERuntimeGPU>("FakeGpu"));
    EXPECT_FALSE(UE::NNE::GetRuntime<INNERuntimeRDG>("FakeGpu"));
    EXPECT_FALSE(UE::NNE::GetRuntime<INNERuntimeCPU>("NNERuntimeRDGHlsl")) << "missing runtime";
    const auto Names = UE::NNE::GetAllRuntimeNames();
    // Searches for the name instead of comparing the whole list, so other registered runtimes do
    // not disturb the test.
    EXPECT_NE(Names.end(), std::find(Names.begin(), Names.end(), "FakeGpu"));
    EXPECT_TRUE(UE::NNE::UnregisterRuntime("FakeCpu"));
    // The second removal finds nothing and says so through its result.
    EXPECT_FALSE(UE::NNE::UnregisterRuntime("FakeCpu"));
    EXPECT_FALSE(UE::NNE::GetRuntime<INNERuntimeCPU>("FakeCpu"));
    UE::NNE::UnregisterRuntime("FakeGpu");
}

TEST(NNETensorShapes, CompatibilityAndVolume)
{
    // The two -1 entries accept any size, while 1 and 9 must match exactly. That is why 1, 9, 16,
    // 8 fits and 1, 3, 16, 8 does not.
    const UE::NNE::FSymbolicTensorShape Symbolic{{1, 9, -1, -1}};
    EXPECT_FALSE(Symbolic.IsConcrete());
    EXPECT_TRUE((UE::NNE::FTensorShape{{1, 9, 16, 8}}).IsCompatibleWith(Symbolic));
    EXPECT_FALSE((UE::NNE::FTensorShape{{1, 3, 16, 8}}).IsCompatibleWith(Symbolic));
    EXPECT_FALSE((UE::NNE::FTensorShape{{9, 16, 8}}).IsCompatibleWith(Symbolic)) << "rank";
    // 1 * 9 * 16 * 8 = 1152.
    EXPECT_EQ(1152u, (UE::NNE::FTensorShape{{1, 9, 16, 8}}).Volume());
}
} // namespace
