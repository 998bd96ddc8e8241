// Script calls with input too large or too hostile for the bridge: each fails inside script as a
// catchable error or an empty result, and the program keeps running without the memory it would take.
#include "JsManager.h"

#include "GameWindowTestEngine.h"

#include "HAL/PlatformMisc.h"
#include "Logging/LogCapture.h"
#include "Misc/Base64.h"
#include "TempFolder.h"
#include "TempProject.h"
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>

namespace
{
// Each probe writes one line with the "limits: " prefix. VmHWM is the peak resident memory in kB,
// and writing 5 to clear_refs resets it. Growth must stay under 64 * 1024 kB, or 64 MiB, far less
// than the 400 MiB the bomb would unpack to. The last two probes throw a number and a string in
// place of Error objects; both must reach the catch unchanged and leave the actor at X = 5.
constexpr const char* Script = R"(
const fs = require('fs');
const H = UE.PlatformHelper;
const dir = process.env.INPUT_LIMIT_DIR;
const say = (text) => console.log(`limits: ${text}`);
const peakKb = () => Number(/VmHWM:\s*(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);

// The peak is reset first, so an earlier test's peak cannot hide the bomb's allocation.
const bomb = UE.FS.LoadString(`${dir}/bomb.txt`);
fs.writeFileSync('/proc/self/clear_refs', '5');
const before = peakKb();
say(`bomb '${H.Unzip(bomb)}' growth ${peakKb() - before < 64 * 1024}`);
say(`honest ${H.Unzip(H.Zip('short'))}`);

try {
  UE.FS.LoadString(`${dir}/long.txt`);
  say('long loaded');
} catch (error) {
  say(`long ${error.name} ${error.message.includes(`${540 * 2 ** 20} bytes`)}`);
}

const world = puerts.getNamedObject('Engine').GetCurrentPlayWorld();
const actor = UE.WorldExtensionMethods.SpawnActor(world, UE.StaticMeshActor, { Translation: { X: 5, Y: 0, Z: 0 } },
                                                   'AlwaysSpawn', null, null);
for (const [name, location] of [['getter', { get X() { throw 0; }, Y: 0, Z: 0 }],
                                ['proxy', new Proxy({}, { ownKeys() { throw 'keys'; } })]]) {
  try {
    actor.SetActorLocation(location);
    say(`${name} accepted`);
  } catch (error) {
    say(`${name} threw ${String(error)} at ${actor.GetActorLocation().X}`);
  }
}
)";

// 400 MiB of zeros in about 400 KB: within zlib's honest ratio, so only the size cap refuses it.
FString MakeZeroBomb(int32 Size)
{
    // Zeroed fields make zlib use its own allocator; deflateInit2 reads them, so they must be set
    // before the call.
    z_stream Stream{};
    EXPECT_EQ(deflateInit2(&Stream, 9, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
    std::vector<uint8> Zeros(1 << 20, 0);
    // Four bytes for the size header plus zlib's worst case for the whole input. With that much
    // room the loop below never has to supply more output space.
    std::vector<uint8> Bytes(4 + deflateBound(&Stream, static_cast<uLong>(Size)));
    for (int32 Shift = 0; Shift < 32; Shift += 8)
    {
        Bytes[static_cast<size_t>(Shift / 8)] = static_cast<uint8>(static_cast<uint32>(Size) >> Shift);
    }
    Stream.next_out = Bytes.data() + 4;
    Stream.avail_out = static_cast<uInt>(Bytes.size() - 4);
    // The same 1 MiB block of zeros is fed again and again, 400 times for 400 MiB. Only the last
    // round passes Z_FINISH and must report Z_STREAM_END; the earlier ones must report Z_OK.
    for (int32 Left = Size; Left > 0; Left -= static_cast<int32>(Zeros.size()))
    {
        Stream.next_in = Zeros.data();
        Stream.avail_in = static_cast<uInt>(std::min<size_t>(Zeros.size(), static_cast<size_t>(Left)));
        EXPECT_EQ(deflate(&Stream, Left <= static_cast<int32>(Zeros.size()) ? Z_FINISH : Z_NO_FLUSH),
                  Left <= static_cast<int32>(Zeros.size()) ? Z_STREAM_END : Z_OK);
    }
    // Cuts the buffer to the header plus the bytes really written. total_out is a field of the
    // local struct, so it can still be read after deflateEnd.
    Bytes.resize(4 + Stream.total_out);
    deflateEnd(&Stream);
    // 1032 to 1 is the most that deflate can expand. For 419430400 bytes the stream must therefore
    // be at least 406425 bytes long, or a ratio check would refuse it before the size cap is
    // reached.
    EXPECT_LE(static_cast<int64>(Size), 1032 * static_cast<int64>(Stream.total_out));
    return FBase64::Encode(Bytes);
}
} // namespace

TEST(ScriptInputLimits, OversizedAndThrowingInputFailInsideScript)
{
    FTempProject Project{"InputLimits"};
    FTempFolder Work("InputLimitsWork");
    // 400 << 20 is 419430400, the number expected in the log message at the end.
    Work.Write("bomb.txt", MakeZeroBomb(400 << 20));

    {
        // A file just past the longest script string: 540 MiB, written sparse so it costs no disk.
        std::ofstream Long(Work.Path("long.txt"), std::ios::binary);
        // Writing one byte at the last position sets the length to 566231040 bytes, the number the
        // script looks for in the error message. The block around the stream closes the file
        // before the script opens it.
        Long.seekp((540 << 20) - 1);
        Long.put('x');
    }
    FPlatformMisc::SetEnvironmentVar("INPUT_LIMIT_DIR", Work.Path().c_str());
    {
        FGameWindowTestEngine Engine;
        UJsManager* Manager = NewObject<UJsManager>(nullptr, "InputLimitsManager", RF_Transient);
        Manager->AddToRoot();
        Project.WriteScript("Main.js", Script);
        FScopedLogCapture Log;
        Manager->RunJavascript("Main");
        // The third line needs both the RangeError name and the exact byte count in its message,
        // so some other failure to load the file would not pass.
        const char* const Expected[] = {
            "limits: bomb '' growth true", "limits: honest short",          "limits: long RangeError true",
            "limits: getter threw 0 at 5", "limits: proxy threw keys at 5",
        };
        for (const char* Line : Expected)
        {
            EXPECT_TRUE(Log.Contains(Line)) << Line;
        }
        // The script sees only an empty result, which a damaged stream would give too. This
        // message shows that the 256 MiB cap (268435456) was the reason and that it acted on the
        // announced size, before unpacking.
        EXPECT_TRUE(Log.Contains(
            "Unzip: 419430400 bytes announced, more than the 268435456 allowed; nothing unpacked"));
        Manager->RemoveFromRoot();
    }
}
