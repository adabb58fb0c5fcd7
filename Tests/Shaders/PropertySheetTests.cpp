// Property sheets, texture bindings and the lookups with fallback that read
// them: companions of texture properties, scale and offset, dimension
// checks, copies, arrays, and where each lookup finds its value.

#include "Runtime/GraphicsDevice/GfxPatchTables.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "Runtime/Shaders/TexEnvBinding.h"
#include "Runtime/Textures/DefaultTextures.h"
#include "Tests/Shaders/ShaderRuntimeFixture.h"

namespace
{
FastPropertyName Name(const char* text)
{
    return FastPropertyName(text);
}

// The assertion is fatal only to this helper: on a null pointer it returns before the reads, and
// the calling test goes on. The components are compared exactly, so the expected values must be
// the very floats that the sheet computes.
void ExpectVector(const Vector4f* v, float x, float y, float z, float w)
{
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->x, x);
    EXPECT_EQ(v->y, y);
    EXPECT_EQ(v->z, z);
    EXPECT_EQ(v->w, w);
}

class PropertySheetTest : public ShaderRuntimeTest
{
protected:
    PropertySheet sheet;
};

// A texture property as the shader text declares it.
TexEnv* DeclareTexture(PropertySheet& sheet, const char* name, int dimension, const char* defaultTexture)
{
    ParserProperty property(name, "", {}, ParserProperty::kTexture);
    property.dimension = dimension;
    property.defaultTextureName = defaultTexture;
    // The binding is allocated on the shader heap and never deleted here. AdoptTexEnv takes it
    // over, and the pointer returned is the one in the sheet's entry.
    TexEnv* binding = ZARVO_NEW(TexEnv, kMemShader)();
    DeclareTexEnv(*binding, property);
    return sheet.AdoptTexEnv(Name(name), binding).texEnv;
}
} // namespace

TEST_F(PropertySheetTest, ABindingAddsItsCompanionVectorsUnlessTheyExist)
{
    sheet.GetOrCreateTexEnv(Name("_MainTex"));
    // A new binding starts with scale one and offset zero in its _ST vector. The texel size is all
    // ones as long as no texture is set.
    ExpectVector(sheet.GetVector(Name("_MainTex_ST")), 1, 1, 0, 0);
    ExpectVector(sheet.GetVector(Name("_MainTex_TexelSize")), 1, 1, 1, 1);

    // The vector is stored before the binding exists, so creating the binding has to find it and
    // leave 2, 3, 4, 5 in place instead of writing 1, 1, 0, 0.
    sheet.SetVector(Name("_Detail_ST"), Vector4f(2, 3, 4, 5));
    sheet.GetOrCreateTexEnv(Name("_Detail"));
    ExpectVector(sheet.GetVector(Name("_Detail_ST")), 2, 3, 4, 5);

    // "white_TexelSize" is the device's own vector: the sheet gets no copy of it.
    const PropertySheet::TexEnvEntry& white = sheet.GetOrCreateTexEnv(Name("white"));
    EXPECT_FALSE(sheet.HasProperty(Name("white_TexelSize")));
    // This compares addresses, not values: the entry points straight at the device's writable
    // vector. The _ST name has no such built-in vector, so the sheet holds that one itself.
    EXPECT_EQ(white.texelSize, &device.GetBuiltinParamValues().GetWritableVectorParam(BuiltinShaderVectorParam(85)));
    EXPECT_TRUE(sheet.HasProperty(Name("white_ST")));

    // Companions keep their address however many vectors follow.
    const Vector4f* scaleOffset = sheet.FindTexEnvEntry(Name("_MainTex"))->scaleOffset;
    // The entry keeps a raw pointer to its _ST vector, so storage for vectors must not move as the
    // sheet grows. A moved vector would leave scaleOffset pointing at old memory, and the two
    // addresses compared below would differ.
    for (int i = 0; i < 200; ++i)
        sheet.SetVector(Name(("_V" + std::to_string(i)).c_str()), Vector4f(1, 1, 1, 1));
    EXPECT_EQ(sheet.GetVector(Name("_MainTex_ST")), scaleOffset);
}

TEST_F(PropertySheetTest, ScaleNextToOneIsOneAndKeepsTheIdentityFastPath)
{
    const FastPropertyName mainTex = Name("_MainTex");
    TexEnv* texEnv = sheet.GetOrCreateTexEnv(mainTex).texEnv;
    // As a float this literal lies four steps above 1, about 4.8e-7 away. The exact comparisons
    // that follow hold only because the setter snaps it to 1.
    sheet.SetTextureScale(mainTex, 1.0000005f, 1.0f);
    EXPECT_EQ(texEnv->GetScale().x, 1.0f);
    EXPECT_TRUE(texEnv->IsIdentityMatrix());
    ExpectVector(sheet.GetVector(Name("_MainTex_ST")), 1, 1, 0, 0);

    // Scale and offset reach both places a reader may look: elements 0 and 12 of the binding's
    // matrix, and x and z of the _ST vector.
    sheet.SetTextureScale(mainTex, 1.5f, 1.0f);
    sheet.SetTextureOffset(mainTex, 0.25f, 0.0f);
    EXPECT_FALSE(texEnv->IsIdentityMatrix());
    EXPECT_EQ(texEnv->GetMatrix()[0], 1.5f);
    EXPECT_EQ(texEnv->GetMatrix()[12], 0.25f);
    ExpectVector(sheet.GetVector(Name("_MainTex_ST")), 1.5f, 1, 0.25f, 0);

    // A padded texture scales the stored vector by its used share, not the binding's own scale.
    FakeTexture* padded = MakeTexture(kTexDim2D, 64, 32, 0.5f, 0.25f);
    sheet.SetTexture(mainTex, padded);
    // The stored scale is the binding's scale times the used share: 1.5 * 0.5 = 0.75 and 1 * 0.25
    // = 0.25. The offset of 0.25 is stored unscaled.
    ExpectVector(sheet.GetVector(Name("_MainTex_ST")), 0.75f, 0.25f, 0.25f, 0);
    // The texel size comes from the full 64 by 32 texture, not from the used share of it.
    ExpectVector(sheet.GetVector(Name("_MainTex_TexelSize")), 1.0f / 64, 1.0f / 32, 64, 32);
    // Component 1 is the y scale. The binding keeps the 2 it was given, while the vector gets 2 *
    // 0.25 = 0.5, so reading the vector back and setting it as the scale would apply the share
    // twice.
    sheet.SetTextureScaleOffsetComponent(mainTex, 1, 2.0f);
    EXPECT_EQ(sheet.GetVector(Name("_MainTex_ST"))->y, 0.5f);
    EXPECT_EQ(texEnv->GetScale().y, 2.0f);
    DestroyOneObject(padded);
}

TEST_F(PropertySheetTest, ATextureOfAnotherDimensionIsAssignedWithAnError)
{
    DeclareTexture(sheet, "_Cube", kTexDimCUBE, "");
    FakeTexture* flat = MakeTexture(kTexDim2D, 8, 8);
    // A mismatch is reported but does not stop the assignment: the binding takes the texture's ID
    // and registers with the texture as usual.
    TexEnv* texEnv = sheet.SetTexture(Name("_Cube"), flat);
    EXPECT_EQ(texEnv->GetTextureID(), flat->GetTextureID());
    EXPECT_TRUE(flat->HasTexEnvUser(*texEnv));
    EXPECT_TRUE(LogContains("Error assigning 2D texture to cubemap texture property '_Cube': Dimensions must match"));
    // This is a second message, not part of the first one: the text without the property name does
    // not occur in the text with it.
    EXPECT_TRUE(LogContains("Error assigning 2D texture to cubemap texture property: Dimensions must match"));

    // "any" takes every dimension silently.
    CapturedLog().clear();
    // No property of this name was declared, so SetTexture creates the binding itself. The log was
    // emptied first, as the cubemap errors would otherwise still be in it.
    sheet.SetTexture(Name("_Any"), flat);
    EXPECT_TRUE(CapturedLog().empty());
    DestroyOneObject(flat);
    EXPECT_EQ(texEnv->GetTextureUsers(), nullptr) << "a destroyed texture is forgotten by its bindings";
}

TEST_F(PropertySheetTest, CopiesOwnTheirBindingsAndTheirTexturesKnowThem)
{
    FakeTexture* texture = MakeTexture(kTexDim2D, 16, 16);
    // These sheets are counted by reference, unlike the fixture's member, and are given up with
    // Release. Both start with a count of one that belongs to the test.
    PropertySheet* source = PropertySheet::Create();
    source->SetTexture(Name("_MainTex"), texture);
    source->SetTextureOffset(Name("_MainTex"), 0.5f, 0.5f);
    source->SetFloat(Name("_Cutoff"), 0.3f);
    const float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    source->SetValueArray(Name("_Warp"), 16, matrix);

    PropertySheet* copy = PropertySheet::CreateCopy(*source);
    EXPECT_EQ(copy->GetRefCount(), 1);
    // One user is the source's binding and the other is the copy's, so copying a sheet also has to
    // register the new bindings with their textures.
    EXPECT_EQ(texture->GetTexEnvUserCount(), 2);
    const PropertySheet::TexEnvEntry* entry = copy->FindTexEnvEntry(Name("_MainTex"));
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->texEnv, source->FindTexEnv(Name("_MainTex")));
    EXPECT_EQ(entry->texEnv->GetOwner(), copy);
    // The copied entry must point at the copy's own _ST vector. If the pointer were copied as it
    // stands, a write through the copy's binding would change the source, and the pointer would
    // dangle once the source is gone.
    EXPECT_EQ(entry->scaleOffset, copy->GetVector(Name("_MainTex_ST")));
    ExpectVector(entry->scaleOffset, 1, 1, 0.5f, 0.5f);
    EXPECT_EQ(*copy->GetFloat(Name("_Cutoff")), 0.3f);
    int count = 0;
    // Element 5 is the second on the diagonal of the 4 by 4 matrix, so a 2 there shows that more
    // than the start of the array was copied.
    EXPECT_EQ(copy->GetValueArray(Name("_Warp"), &count)[5], 2.0f);

    // Writes through the copy's binding land in the copy only.
    entry->texEnv->SetUVScale(0.5f, 0.5f);
    ExpectVector(copy->GetVector(Name("_MainTex_ST")), 0.5f, 0.5f, 0.5f, 0.5f);
    ExpectVector(source->GetVector(Name("_MainTex_ST")), 1, 1, 0.5f, 0.5f);

    // This drops the source's only reference, so the sheet goes and its binding leaves the
    // texture's users, which takes the count from 2 to 1.
    source->Release();
    EXPECT_EQ(texture->GetTexEnvUserCount(), 1);
    // The count goes from 1 to 2, back to 1 and then to 0. Only the last Release destroys the copy
    // and takes its binding off the texture.
    copy->AddRef();
    copy->Release();
    copy->Release();
    EXPECT_EQ(texture->GetTexEnvUserCount(), 0);
    DestroyOneObject(texture);
}

TEST_F(PropertySheetTest, ArraysGrowAtTheEndAndShrinkInPlace)
{
    const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    sheet.SetValueArray(Name("_A"), 4, values);
    sheet.SetValueArray(Name("_B"), 4, values + 4);
    int count = 0;
    const float* a = sheet.GetValueArray(Name("_A"), &count);
    const float* base = a;
    EXPECT_EQ(count, 4);
    // _A no longer fits in front of _B, so its sixteen values go to the end. Pointers from
    // GetValueArray are good only until such a change, which is why both are fetched again below.
    sheet.SetValueArray(Name("_A"), 16, values);
    a = sheet.GetValueArray(Name("_A"), &count);
    const float* b = sheet.GetValueArray(Name("_B"), nullptr);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(a - sheet.GetValueArray(Name("_B"), nullptr), 4) << "moved past _B";
    EXPECT_EQ(b[0], 5.0f);
    EXPECT_EQ(a[15], 16.0f);
    // The two values are 9 and 10, written over the start of _A's place. The pointer b was taken
    // before this call and is used after it, so the distance of 4 below also relies on a shrinking
    // array moving nothing.
    sheet.SetValueArray(Name("_A"), 2, values + 8);
    const float* shrunk = sheet.GetValueArray(Name("_A"), &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(shrunk - b, 4);
    EXPECT_EQ(shrunk[1], 10.0f);
    EXPECT_EQ(sheet.GetRuntimeMemorySize(), 124 + 12 * 2 + 24);
    (void)base;
}

TEST_F(PropertySheetTest, LerpBlendsFloatsAndColoursTowardsZeroWhenMissing)
{
    PropertySheet from, to;
    from.SetFloat(Name("_F"), 2.0f);
    to.SetFloat(Name("_F"), 6.0f);
    from.SetFloat(Name("_Only"), 4.0f);
    // Only this sheet marks _V as a colour, and that is enough for the blend to include it
    // although the other sheet holds a plain vector.
    from.AddColorProperty(Name("_V"));
    from.SetVector(Name("_V"), Vector4f(0, 4, 8, 12));
    to.SetVector(Name("_V"), Vector4f(4, 4, 4, 4));
    // A vector that is no colour (a texture's scale and offset) is left alone.
    from.SetVector(Name("_MainTex_ST"), Vector4f(2, 2, 0, 0));
    sheet.SetVector(Name("_MainTex_ST"), Vector4f(1, 1, 0, 0));
    // With t = 0.25, _F becomes 2 + (6 - 2) * 0.25 = 3. _Only is missing from the second sheet and
    // counts as zero there: 4 + (0 - 4) * 0.25 = 3. The _V components are blended one by one in
    // the same way, for example 12 + (4 - 12) * 0.25 = 10.
    sheet.LerpProperties(from, to, 0.25f);
    EXPECT_EQ(*sheet.GetFloat(Name("_F")), 3.0f);
    EXPECT_EQ(*sheet.GetFloat(Name("_Only")), 3.0f);
    ExpectVector(sheet.GetVector(Name("_V")), 1, 4, 7, 10);
    // The target keeps its own value. Blending towards the missing vector would have given 1.5,
    // 1.5, 0, 0.
    ExpectVector(sheet.GetVector(Name("_MainTex_ST")), 1, 1, 0, 0);
}

TEST_F(PropertySheetTest, FloatsComeFromTheSheetTheGlobalsOrZero)
{
    const FastPropertyName glow = Name("_Glow");
    PropertySource source;
    // The lookup tries the sheet, then the global sheet, then a constant zero. The steps below
    // fill these places from the back, so each new value hides the one before it.
    EXPECT_EQ(LookupFloat(&sheet, glow, &source), 0.0f);
    EXPECT_EQ(source, kPropertySourceDefault);
    GetGlobalProperties().SetFloat(glow, 0.5f);
    EXPECT_EQ(LookupFloat(&sheet, glow, &source), 0.5f);
    EXPECT_EQ(source, kPropertySourceGlobal);
    sheet.SetFloat(glow, 0.75f);
    EXPECT_EQ(LookupFloat(&sheet, glow, &source), 0.75f);
    EXPECT_EQ(source, kPropertySourceSheet);
    // A name that was never set has a source of its own, so a caller can tell it from a valid name
    // that nobody has given a value.
    EXPECT_EQ(LookupFloat(&sheet, FastPropertyName(), &source), 0.0f);
    EXPECT_EQ(source, kPropertySourceUninitialized);
    // The sheet may be null. The float stored globally under the same name does not answer for a
    // buffer, as each kind of value is looked up separately.
    EXPECT_EQ(LookupBuffer(nullptr, glow, &source), 0);
    EXPECT_EQ(source, kPropertySourceDefault);
}

TEST_F(PropertySheetTest, BuiltinNamesReadTheDeviceEvenWhenTheSheetHasThem)
{
    const FastPropertyName time = Name("_Time");
    ASSERT_TRUE(time.IsBuiltin());
    device.GetBuiltinParamValues().SetVectorParam(kShaderVecTime, Vector4f(1, 2, 3, 4));
    // A sheet accepts a value under a built-in name, but the lookup goes to the device first and
    // never reaches these nines.
    sheet.SetVector(time, Vector4f(9, 9, 9, 9));
    PropertySource source;
    EXPECT_EQ(LookupVector(&sheet, time, &source).y, 2.0f);
    EXPECT_EQ(source, kPropertySourceBuiltin);
    // Reading a built-in vector as a float gives its x component.
    EXPECT_EQ(LookupFloat(&sheet, time), 1.0f);

    // A built-in kind with an index past the device's tables reads the default, not past them.
    FastPropertyName pastTheTable;
    // The index is put together by hand: the two top bits select the kind of built-in and the low
    // bits its place in the table. The three lookups use 01 for a vector, 11 for a texture binding
    // and 10 for a matrix, each with place 500.
    pastTheTable.index = int(0x40000000u | 500u);
    EXPECT_EQ(LookupVector(&sheet, pastTheTable).x, 0.0f);
    pastTheTable.index = int(0xC0000000u | 500u);
    EXPECT_EQ(LookupTexEnv(&sheet, pastTheTable, kTexDimAny), &GetDefaultTexEnv(kTexDimAny));
    pastTheTable.index = int(0x80000000u | 500u);
    int count = 0;
    EXPECT_EQ(LookupValueArray(&sheet, pastTheTable, 16, &count)[0], 1.0f);
}

TEST_F(PropertySheetTest, AMatrixLookupNeedsSixteenFloatsOrEndsAtTheIdentity)
{
    const FastPropertyName warp = Name("_Warp");
    const float nine[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
    sheet.SetValueArray(warp, 9, nine);
    int count = 0;
    PropertySource source;
    // Nine floats are too few for a matrix, so the sheet's array is passed over. No global array
    // exists yet, which leaves the default identity and its count of 16.
    const float* values = LookupValueArray(&sheet, warp, 16, &count, &source);
    EXPECT_EQ(source, kPropertySourceDefault);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 0.0f);

    // Only the first element is 7 and the language zeroes the rest, so the value read back cannot
    // be confused with the sheet's fives or the identity's one.
    const float sixteen[16] = {7};
    GetGlobalProperties().SetValueArray(warp, 16, sixteen);
    values = LookupValueArray(&sheet, warp, 16, &count, &source);
    EXPECT_EQ(source, kPropertySourceGlobal);
    EXPECT_EQ(values[0], 7.0f);
    // The sheet's nine floats cover a request for four, so the sheet wins over the global array
    // again. The count returned is the four asked for, not the nine stored.
    values = LookupValueArray(&sheet, warp, 4, &count, &source);
    EXPECT_EQ(source, kPropertySourceSheet);
    EXPECT_EQ(count, 4);
    // Above a matrix's worth any stored count answers.
    values = LookupValueArray(&sheet, warp, 32, &count, &source);
    EXPECT_EQ(source, kPropertySourceSheet);
    EXPECT_EQ(count, 9);
}

TEST_F(PropertySheetTest, AnUnassignedTextureShowsItsDeclaredDefault)
{
    TexEnv& bump = device.GetBuiltinParamValues().GetWritableTexEnvParam(kShaderTexEnvBump);
    // The built-in binding is given a dimension as well as an ID, because the lookup below asks
    // for a 2D texture and takes only a binding that fits.
    SetTexEnvTexture(bump, 77, kTexDim2D, nullptr, nullptr);
    DeclareTexture(sheet, "_BumpMap", kTexDim2D, "bump");
    PropertySource source;
    // _BumpMap has no texture, so the lookup follows its default name and returns the device's
    // binding itself, not a copy. The source reported is that of the binding found, not the sheet.
    EXPECT_EQ(LookupTexEnv(&sheet, Name("_BumpMap"), kTexDim2D, &source), &bump);
    EXPECT_EQ(source, kPropertySourceBuiltin);

    // A user default name finds the global binding; a binding of another dimension does not fit.
    FakeTexture* noise = MakeTexture(kTexDim2D, 4, 4);
    GetGlobalProperties().SetTexture(Name("_Noise"), noise);
    DeclareTexture(sheet, "_Detail", kTexDim2D, "_Noise");
    EXPECT_EQ(LookupTexEnv(&sheet, Name("_Detail"), kTexDim2D, &source)->GetTextureID(), noise->GetTextureID());
    EXPECT_EQ(source, kPropertySourceGlobal);
    FakeTexture* cube = MakeTexture(kTexDimCUBE, 4, 4);
    sheet.SetTexture(Name("_Env"), cube);
    // The sheet does hold _Env, but as a cubemap, so a request for 2D ends at the default for that
    // dimension. The request for any dimension below gets the sheet's own binding.
    EXPECT_EQ(LookupTexEnv(&sheet, Name("_Env"), kTexDim2D, &source), &GetDefaultTexEnv(kTexDim2D));
    EXPECT_EQ(source, kPropertySourceDefault);
    EXPECT_TRUE(cube->HasTexEnvUser(*LookupTexEnv(&sheet, Name("_Env"), kTexDimAny, &source)));

    int dimension = 0, texGen = 0;
    LookupTexEnvProperties(&sheet, Name("_Env"), &dimension, &texGen);
    EXPECT_EQ(dimension, kTexDimCUBE);
    // Both outputs are overwritten with -1 for an unknown name, so the cubemap dimension left from
    // the previous call cannot pass for an answer.
    LookupTexEnvProperties(&sheet, Name("_Nothing"), &dimension, &texGen);
    EXPECT_EQ(dimension, -1);
    EXPECT_EQ(texGen, -1);
    DestroyOneObject(noise);
    DestroyOneObject(cube);
}

TEST_F(PropertySheetTest, ABindingFromAParsedPropertyAndFromATexture)
{
    ParserProperty property("_Reflect", "", {}, ParserProperty::kTexture);
    property.dimension = kTexDimCUBE;
    property.textureMatrixName = "_ReflectMatrix";
    property.texGenMode = 2;
    TexEnv parsed;
    DeclareTexEnv(parsed, property);
    EXPECT_EQ(parsed.GetDeclaredDimension(), kTexDimCUBE);
    EXPECT_EQ(parsed.GetMatrixName(), Name("_ReflectMatrix").index);
    // A binding with a named matrix must not take the identity fast path even when its own scale
    // and offset are neutral, because the matrix is supplied by that property.
    EXPECT_FALSE(parsed.IsIdentityMatrix());
    EXPECT_EQ(parsed.GetTexGen(), 2);
    EXPECT_EQ(parsed.GetDefaultTextureName(), Name("").index) << "an empty default is interned too";

    // The texel size reaches the caller's vector and the device's built-in one.
    FakeTexture* texture = MakeTexture(kTexDim2D, 32, 8);
    TexEnv binding;
    Vector4f texelSize;
    SetTexEnvFromTexture(binding, texture, &texelSize, kShaderVecScreenParams);
    EXPECT_TRUE(texture->HasTexEnvUser(binding));
    ExpectVector(&texelSize, 1.0f / 32, 1.0f / 8, 32, 8);
    ExpectVector(&device.GetBuiltinParamValues().GetVectorParam(kShaderVecScreenParams), 1.0f / 32, 1.0f / 8, 32, 8);
    {
        // Copying a binding registers the copy with the texture and destroying it removes it
        // again, so the count goes to 2 inside the block and back to 1 after it.
        TexEnv copy(binding);
        EXPECT_EQ(texture->GetTexEnvUserCount(), 2);
    }
    EXPECT_EQ(texture->GetTexEnvUserCount(), 1);
    binding.SetTextureIDAndUVScale(99, 0.5f, 1.0f);
    EXPECT_EQ(binding.GetTextureUsers(), nullptr) << "a raw ID forgets the texture";
    EXPECT_EQ(binding.GetTextureID(), 99);
    // The raw ID dropped the membership, so the texture is set once more before it is cleared. The
    // null vector and the -1 leave out both places for the texel size.
    SetTexEnvFromTexture(binding, texture, nullptr, -1);
    SetTexEnvFromTexture(binding, nullptr, nullptr, -1);
    EXPECT_EQ(binding.GetTextureID(), 0);
    EXPECT_TRUE(texture->HasTexEnvUser(binding)) << "clearing by ID keeps the membership";
    DestroyOneObject(texture);
    EXPECT_EQ(binding.GetTextureUsers(), nullptr);
}

// The device ignores a bind without a dimension and goes on sampling the
// unit's previous texture: a material left on its "white" default drew black
// once the font texture had been uploaded last.
TEST_F(PropertySheetTest, PreparedDataOfADefaultTextureAlwaysHasADimension)
{
    TexEnv& white = device.GetBuiltinParamValues().GetWritableTexEnvParam(kShaderTexEnvWhite);
    // Only the ID and the scale are set, so the built-in binding itself still has no dimension.
    // That is the state in which a prepared bind could end up without one.
    white.SetTextureIDAndUVScale(88, 1.0f, 1.0f);
    TexEnv* mainTex = DeclareTexture(sheet, "_MainTex", kTexDimAny, "white");
    SetTexEnvTexture(*mainTex, 0, kTexDimNone, nullptr, nullptr);
    TexEnvData data;
    PrepareTexEnvData(*mainTex, Name("_MainTex").index, -1, &sheet, &data);
    // The unassigned binding takes the ID of its default, and the prepared data gets 2D because
    // the default's own binding names no dimension.
    EXPECT_EQ(data.textureID, 88);
    EXPECT_EQ(data.GetDimension(), kTexDim2D);
    // The dimension is filled in on the prepared data alone. Writing it to the shared binding
    // would let lookups by dimension match it from then on.
    EXPECT_EQ(white.GetDimension(), kTexDimNone) << "the shared built-in fits no more lookups than before";

    FakeTexture* sky = MakeTexture(kTexDimCUBE, 4, 4);
    GetGlobalProperties().SetTexture(Name("_Sky"), sky);
    TexEnv* reflect = DeclareTexture(sheet, "_Reflect", kTexDimAny, "_Sky");
    SetTexEnvTexture(*reflect, 0, kTexDimNone, nullptr, nullptr);
    PrepareTexEnvData(*reflect, Name("_Reflect").index, -1, &sheet, &data);
    EXPECT_EQ(data.textureID, sky->GetTextureID());
    // When the default's binding does know its dimension, that one is used: 2D is only the answer
    // for a binding that has none.
    EXPECT_EQ(data.GetDimension(), kTexDimCUBE);
    DestroyOneObject(sky);
}

TEST_F(PropertySheetTest, PreparedDataFallsBackToTheDefaultTextureAndAppliesTheUVScale)
{
    SetDefaultTextureID(kTexDimAny, 501);
    TexEnv* texEnv = DeclareTexture(sheet, "_Mask", kTexDimAny, "_NobodySetsThis");
    SetTexEnvTexture(*texEnv, 0, kTexDimNone, nullptr, nullptr);
    TexEnvData data;
    PrepareTexEnvData(*texEnv, Name("_Mask").index, -1, &sheet, &data);
    EXPECT_EQ(data.textureID, 501);
    EXPECT_EQ(data.GetDimension(), kTexDim2D);
    EXPECT_TRUE(data.IsIdentityMatrix());
    // Preparing the data also changes the binding: the fallback ID is stored in it and not just in
    // the output.
    EXPECT_EQ(texEnv->GetTextureID(), 501) << "the default stays in the binding";

    FakeTexture* padded = MakeTexture(kTexDim2D, 64, 64, 0.5f, 0.25f);
    TexEnv* mainTex = sheet.SetTexture(Name("_MainTex"), padded);
    mainTex->SetTexGen(3);
    PrepareTexEnvData(*mainTex, Name("_MainTex").index, -1, &sheet, &data);
    EXPECT_EQ(data.textureID, padded->GetTextureID());
    // Scale and offset are neutral here, but a used share below one still needs a matrix, with the
    // share on the diagonal in x and y.
    EXPECT_FALSE(data.IsIdentityMatrix());
    EXPECT_EQ(data.GetTexGen(), 3);
    EXPECT_EQ(data.matrix[0], 0.5f);
    EXPECT_EQ(data.matrix[5], 0.25f);

    // A matrix override reads the sheet's matrix property.
    const float matrix[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1};
    sheet.SetValueArray(Name("_Proj"), 16, matrix);
    PrepareTexEnvData(*mainTex, Name("_MainTex").index, Name("_Proj").index, &sheet, &data);
    // The share is applied on top of the override: 3 * 0.5 = 1.5 in x. The z element stays 3,
    // since the share has only x and y.
    EXPECT_EQ(data.matrix[0], 1.5f);
    EXPECT_EQ(data.matrix[10], 3.0f);
    DestroyOneObject(padded);
}

// What a recording looks up again of a texture value: the binding when it did
// not come from the draw's sheet (read from the global or built-in binding it
// found, by name when it found nothing), the matrix when its property did not.
TEST_F(PropertySheetTest, ATextureValueTellsARecordingWhatOfItToLookUpAgain)
{
    FakeTexture* global = MakeTexture(kTexDim2D, 4, 4);
    FakeTexture* own = MakeTexture(kTexDim2D, 8, 8, 0.5f, 1.0f);
    PropertySheet& globals = GetGlobalProperties();
    globals.SetTexture(Name("_PatchGlobalTex"), global);
    sheet.SetTexture(Name("_PatchOwnTex"), own);
    const float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    // Both sheets get the same numbers under different names, so the flags can depend only on
    // where the matrix was found and not on what it holds.
    sheet.SetValueArray(Name("_PatchOwnMatrix"), 16, matrix);
    globals.SetValueArray(Name("_PatchGlobalMatrix"), 16, matrix);
    TexEnv& white = device.GetBuiltinParamValues().GetWritableTexEnvParam(kShaderTexEnvWhite);
    white.SetBuiltinTexture(88, kTexDim2D);

    struct Case
    {
        const char* texture;
        const char* matrix;
        uint8_t flags;
        // Null has two meanings that the flags tell apart: with kGfxTexEnvBindingLooked nothing
        // was found and the name must be looked up again, and without it the binding is fixed.
        const TexEnv* binding;
    };
    const Case cases[] = {
        {"_PatchGlobalTex", "_PatchOwnMatrix", kGfxTexEnvBindingLooked, globals.FindTexEnv(Name("_PatchGlobalTex"))},
        {"_PatchOwnTex", "_PatchGlobalMatrix", kGfxTexEnvMatrixLooked, nullptr},
        {"_PatchOwnTex", "_PatchOwnMatrix", kGfxTexEnvFixed, nullptr},
        {"_PatchOwnTex", nullptr, kGfxTexEnvFixed, nullptr},
        {"_PatchNobodysTex", nullptr, kGfxTexEnvBindingLooked, nullptr},
        {"white", "_PatchNobodysMatrix", kGfxTexEnvBindingLooked | kGfxTexEnvMatrixLooked, &white},
    };
    for (const Case& c : cases)
    {
        TexEnvData data;
        GfxTexEnvPatch patch;
        // -1 stands for no matrix override. Such a value has no matrix to look up again, so it
        // stays fixed if its texture is the sheet's own.
        const int matrixName = c.matrix ? Name(c.matrix).index : -1;
        PrepareTexEnvValue(&sheet, Name(c.texture).index, kTexDimAny, matrixName, &data, patch);
        EXPECT_EQ(patch.flags, c.flags) << c.texture << " " << (c.matrix ? c.matrix : "");
        EXPECT_EQ(patch.binding, c.binding) << c.texture;
        // Both names are recorded whatever the flags say, even for a value that is fixed.
        EXPECT_EQ(patch.textureName, Name(c.texture).index);
        EXPECT_EQ(patch.matrixName, matrixName);
        EXPECT_EQ(data.textureName, Name(c.texture).index);
    }
    // A fixed binding's used share goes with a looked-up matrix.
    GfxTexEnvPatch patch;
    // The prepared data may be left out with a null pointer when only the patch is wanted. The
    // patch needs the share because the matrix found later has to be scaled by it again.
    PrepareTexEnvValue(&sheet, Name("_PatchOwnTex").index, kTexDimAny, Name("_PatchGlobalMatrix").index, nullptr,
                       patch);
    EXPECT_EQ(patch.uvScale[0], 0.5f);
    EXPECT_EQ(patch.uvScale[1], 1.0f);
    globals.SetTexture(Name("_PatchGlobalTex"), nullptr);
    globals.SetValueArray(Name("_PatchGlobalMatrix"), 0, nullptr);
    DestroyOneObject(global);
    DestroyOneObject(own);
}
