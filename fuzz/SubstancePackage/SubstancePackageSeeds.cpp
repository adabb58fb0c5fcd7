// Seeds: the tests' packages (a gradient through levels; noise, bricks,
// a normal map and an image input) alone, beside the valid package, fixed and
// shuffled, and stored in an archive record.

#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/ProceduralMaterials/TestSupport/SubstanceTestPackages.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;
    const std::vector<uint8_t> packages[] = {
        substancetest::PackageBytes({substancetest::GradientGraph(100, 3)}),
        substancetest::PackageBytes({substancetest::StoneGraph(100, 3)}),
        substancetest::PackageBytes({substancetest::GradientGraph(100, 2), substancetest::StoneGraph(200, 2)}),
    };
    const char* names[] = {"gradient", "stone", "both"};
    for (int p = 0; p < 3; ++p)
        for (uint8_t selector : {0x00, 0x01, 0x09, 0x11})
        {
            std::vector<uint8_t> seed = {selector};
            seed.insert(seed.end(), packages[p].begin(), packages[p].end());
            ok &= WriteSeed(folder, std::string(names[p]) + "-" + std::to_string(selector), seed);
        }
    auto* archive = NewResetObject<SubstanceArchive>();
    archive->SetName("stone");
    archive->GetPackageDataForWriting().assign(packages[1].data(), packages[1].data() + packages[1].size());
    ok &= WriteSeed(folder, "archive", StoredRecordSeed(*archive, 0x02));
    DestroyOneObject(archive);
    return ok ? 0 : 1;
}
