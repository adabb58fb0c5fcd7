// Seeds: Direct3D 9 program texts of the shapes shader assets carry.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes four shader assembly texts and one block of combiner words as fuzzer inputs, into the
// folder given as the only argument. There is no selector byte: the target takes the same bytes as
// program text, as raw tokens and as combiner stages. A failed write does not stop the later ones,
// but it makes the exit code 1.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = WriteSeed(folder, "vs-2-0",
                        std::string("vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\ndef c10, 1, 0, 0.5, 2\n"
                                    "dp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\n"
                                    "dp4 oPos.w, v0, c3\nmova a0.x, c4.x\nmov oT0, c61[a0.x]\n"
                                    "rep i0\nnrm r0.xyz, v1\nendrep\nexp_sat oFog, r0.x\n"));
    ok &= WriteSeed(folder, "vs-3-0",
                    std::string("vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_texcoord0 o1.xy\n"
                                "dp4 r0.x, v0, c0\ndp4 r0.y, v0, c1\ndp4 r0.z, v0, c2\ndp4 r0.w, v0, c3\n"
                                "mov o0, r0\nmov o1.xy, v0\n"));
    ok &= WriteSeed(folder, "ps-3-0",
                    std::string("ps_3_0\ndef c7, 1, 0, 0, 1\ndcl_texcoord0 v0.xy\ndcl_2d s0\n"
                                "texld_pp r0, v0, s0\nlrp r0.rgb, c7.x, r0, c1\nmov oC0, r0\n"));
    ok &= WriteSeed(folder, "ps-1-1",
                    std::string("ps_1_1\ntex t0\nmov_sat r1.rgb, c0\nlrp r0.rgb, 1-r1, t0, v0\n"
                                "+mov r0.a, t0.a\nadd r0.rgb, r0, v1\n"));
    // Combiner stages: multiply texture by the vertex colour x2 with the texture's alpha, then an
    // interpolation by the previous result.
    const std::vector<uint8_t> combiners = {0x03, 0x01, 0x01, 0x02, 0x00, 0x00, 0x01, 0x01,
                                            0x03, 0x80, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01};
    // Sixteen bytes make two stages of eight, the colour word before the alpha word. The first
    // byte, 3, also has both low bits set, which the target reads as its two flags.
    ok &= WriteSeed(folder, "combiners", combiners);
    return ok ? 0 : 1;
}
