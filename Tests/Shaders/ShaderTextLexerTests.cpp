// The shader text scanner: tokens, values and lines of small texts, the
// states that keywords switch, comments and directives, and bad input.

#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderTextGrammar.h"
#include "Runtime/Shaders/ShaderText/ShaderTextScanner.h"
#include "Runtime/Shaders/ShaderText/TemporaryStringPool.h"
#include "Tests/Shaders/ShaderTextSamples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Turns short shader texts into token lists and compares codes, values, lines and messages with
// expected ones. Lex drives a scan: it creates the string pool, sets up the scanner, calls
// ShaderTextLex until a code of 0 or below, then releases the scanner before the pool. The scanner
// hands its results over in the globals ShaderTextlval and ShaderTextLine, so they are read right
// after each call, before the next one replaces them. Codes and CarriesValue reduce the list to
// what the tables state. ScanToEnd makes the same walk but keeps only the final code, for long or
// damaged input.
struct Token
{
    // A single character such as '{' is its own code, 0 is the end, and a negative code is a byte
    // from 0x80 up that ended the scan.
    int code;
    std::string text; // Identifier, String, BracketName
    float number = 0;
    // Stays 0 for tokens without a value, and 0 is also a real value (an empty colour mask), so
    // check CarriesValue(code) before reading it.
    int value = 0; // the integer codes
    // Taken after the token was scanned, so breaks inside a string that spans lines are already
    // counted.
    int line = 0;
};

// For these codes ShaderTextlval holds strval, a pool string that the caller has to give back with
// FreeTemporaryString.
bool CarriesText(int code)
{
    return code == kTokIdentifier || code == kTokString || code == kTokBracketName;
}

// For these codes enumval is the member to read. A code left out of this list keeps value 0 in Lex
// and drops out of the value lists that the state test compares.
bool CarriesValue(int code)
{
    switch (code)
    {
        case kTokCullModeValue: case kTokBlendFactorValue: case kTokBlendOpValue: case kTokCompareValue:
        case kTokStencilOpValue: case kTokFogModeValue: case kTokColorMaskBits: case kTokChannelValue:
        case kTokCombinerSourceValue: case kTokTextureDimensionValue: case kTokTexGenValue:
        case kTokColorMaterialValue:
            return true;
    }
    return false;
}

// Every token up to the one that ends the input for the parser (0, or a
// negative byte), which is included.
std::vector<Token> Lex(const std::string& text, ShaderCompileMessages* messages = nullptr)
{
    std::vector<Token> tokens;
    CreateTemporaryStringPool();
    // The length is passed along with the pointer, so a text may contain NUL bytes.
    SetupShaderTextScanner(text.data(), text.size(), messages);
    for (;;)
    {
        Token token;
        token.code = ShaderTextLex();
        token.line = ShaderTextLine;
        if (CarriesText(token.code))
        {
            // The text is copied into the token first, because the pool string is given back on
            // the next line.
            token.text = ShaderTextlval.strval;
            FreeTemporaryString(ShaderTextlval.strval);
        }
        else if (token.code == kTokNumber)
            token.number = ShaderTextlval.number;
        else if (CarriesValue(token.code))
            token.value = ShaderTextlval.enumval;
        tokens.push_back(token);
        // Tested after the push, so the ending code is in the list: an empty text gives one token,
        // and a text of one token gives two.
        if (token.code <= 0)
            break;
    }
    ReleaseShaderTextScanner();
    DestroyTemporaryStringPool();
    return tokens;
}

// Scans without keeping anything; the code that ended the scan.
int ScanToEnd(const char* text, size_t length, ShaderCompileMessages* messages)
{
    // Takes a pointer and a length instead of a std::string so that a test can hand over a block
    // of exactly that size, with no terminator behind it. Text tokens still have to be freed as
    // they come.
    CreateTemporaryStringPool();
    SetupShaderTextScanner(text, length, messages);
    int code;
    while ((code = ShaderTextLex()) > 0)
        if (CarriesText(code))
            FreeTemporaryString(ShaderTextlval.strval);
    ReleaseShaderTextScanner();
    DestroyTemporaryStringPool();
    return code;
}

// Drops texts, values and lines, so that a whole scan can be compared with a list of codes in one
// expectation.
std::vector<int> Codes(const std::vector<Token>& tokens)
{
    std::vector<int> codes;
    for (const Token& token : tokens)
        codes.push_back(token.code);
    return codes;
}
} // namespace

TEST(ShaderTextLexer, KeywordsIgnoreCaseAndLongerWordsAreIdentifiers)
{
    EXPECT_EQ(Codes(Lex("SubShader subshader SUBSHADER sUbShAdEr")),
              (std::vector<int>{kTokSubShader, kTokSubShader, kTokSubShader, kTokSubShader, 0}));
    // One letter, an underscore or a leading '#' is enough to turn a keyword into a name: the
    // longest match wins over the keyword inside it. Four names and the end make five tokens.
    const std::vector<Token> longer = Lex("SubShaderX Pass_ Passes #Pass");
    ASSERT_EQ(longer.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(longer[i].code, kTokIdentifier) << i;
    EXPECT_EQ(longer[0].text, "SubShaderX");
    EXPECT_EQ(longer[3].text, "#Pass");
    // Synonyms share one token.
    EXPECT_EQ(Codes(Lex("True On False off Int Float")),
              (std::vector<int>{kTokOn, kTokOn, kTokOff, kTokOff, kTokFloat, kTokFloat, 0}));
}

TEST(ShaderTextLexer, TokenClassesCarryTheirValues)
{
    struct Case
    {
        const char* text;
        int code;
        const char* string; // for texts
        float number;       // for numbers
    };
    // Covers numbers without digits before or after the point, leading zeros, a backslash that
    // stays a plain character in a string, an empty string, and bracket names that contain spaces,
    // commas and parentheses but come without their brackets.
    const Case cases[] = {
        {"-.5", kTokNumber, nullptr, -0.5f},
        {"12.", kTokNumber, nullptr, 12.0f},
        {"007.25", kTokNumber, nullptr, 7.25f},
        {"\"a \\ b\"", kTokString, "a \\ b", 0},
        {"\"\"", kTokString, "", 0},
        {"[_MainTex]", kTokBracketName, "_MainTex", 0},
        {"[Toggle(USE FOG, x.y)]", kTokBracketName, "Toggle(USE FOG, x.y)", 0},
        {"_Name#2", kTokIdentifier, "_Name#2", 0},
    };
    for (const Case& c : cases)
    {
        const std::vector<Token> tokens = Lex(c.text);
        // Two tokens means the one under test and the end, which proves that the text was taken
        // whole and not split.
        ASSERT_EQ(tokens.size(), 2u) << c.text;
        EXPECT_EQ(tokens[0].code, c.code) << c.text;
        // string is null for the number cases and must not be compared with a std::string.
        if (c.string)
        {
            EXPECT_EQ(tokens[0].text, c.string) << c.text;
        }
        if (c.code == kTokNumber)
        {
            EXPECT_FLOAT_EQ(tokens[0].number, c.number) << c.text;
        }
    }
    // No sign but "-" and no exponent belong to a number; "[" and a space is a character.
    EXPECT_EQ(Codes(Lex("+5")), (std::vector<int>{'+', kTokNumber, 0}));
    // The number stops after "1", and "e5" is left over as a name.
    EXPECT_EQ(Codes(Lex("1e5")), (std::vector<int>{kTokNumber, kTokIdentifier, 0}));
    EXPECT_EQ(Codes(Lex("[ x]")), (std::vector<int>{'[', kTokIdentifier, ']', 0}));
    // Without a closing bracket there is no bracket name, so '[' comes out alone and "_Open"
    // follows as an ordinary name.
    EXPECT_EQ(Codes(Lex("[_Open")), (std::vector<int>{'[', kTokIdentifier, 0}));
    EXPECT_EQ(Codes(Lex("{(=,*.}")), (std::vector<int>{'{', '(', '=', ',', '*', '.', '}', 0}));
}

TEST(ShaderTextLexer, StatesGiveWordsTheirMeaning)
{
    struct Case
    {
        const char* text;
        std::vector<int> codes;
        // Keywords, punctuation, names and numbers add nothing here. "AlphaTest Greater 0.5" lists
        // only 5, for Greater.
        std::vector<int> values; // of the tokens that carry one, in order
    };
    // The longest match decides first, then the state. "RGBX" is a name because four letters beat
    // the three of a mask, but "0RGBX" cannot be a name, so "0RGB" gives 14 and X is left. With
    // RGB as 14 and RGBA as 15, alpha is bit 1. In a texture stage "Texture Alpha" with one space
    // is a single source, 5, while "Previous  Alpha" with two spaces is source 0 and a name. A
    // word after the last token often shows the state: SetTexture is a name while the comparison
    // state holds and a keyword once Blend has reset it.
    const Case cases[] = {
        // Colour masks: letters OR their bits, "0" is empty, a longer word is a name.
        {"ColorMask RGB", {kTokColorMask, kTokColorMaskBits, 0}, {14}},
        {"ColorMask 0", {kTokColorMask, kTokColorMaskBits, 0}, {0}},
        {"ColorMask rgba", {kTokColorMask, kTokColorMaskBits, 0}, {15}},
        {"ColorMask RGBX", {kTokColorMask, kTokIdentifier, 0}, {}},
        {"ColorMask 00.5", {kTokColorMask, kTokNumber, 0}, {}},
        {"ColorMask 0RGBX", {kTokColorMask, kTokColorMaskBits, kTokIdentifier, 0}, {14}},
        // "Off" leaves the mask state in force: the "0" after "Offset" is a mask.
        {"ColorMask Off Offset 0, 1", {kTokColorMask, kTokOff, kTokOffset, kTokColorMaskBits, ',', kTokNumber, 0}, {0}},
        // Comparisons leave their state, blend words reset it.
        {"ZTest LEqual ZTest Off SetTexture", {kTokZTest, kTokCompareValue, kTokZTest, kTokOff, kTokIdentifier, 0}, {4}},
        {"ZTest Off Blend One Zero SetTexture", {kTokZTest, kTokOff, kTokBlend, kTokBlendFactorValue, kTokBlendFactorValue, kTokSetTexture, 0}, {1, 0}},
        {"AlphaTest Greater 0.5", {kTokAlphaTest, kTokCompareValue, kTokNumber, 0}, {5}},
        {"Blend SrcAlpha OneMinusSrcAlpha, ConstantColor OneMinusConstantAlpha",
         {kTokBlend, kTokBlendFactorValue, kTokBlendFactorValue, ',', kTokBlendFactorValue, kTokBlendFactorValue, 0}, {5, 10, 1, 0}},
        {"BlendOp LogicalAndInverted Min", {kTokBlendOp, kTokBlendOpValue, kTokBlendOpValue, 0}, {18, 3}},
        {"Cull Front Cull Back", {kTokCull, kTokCullModeValue, kTokCull, kTokCullModeValue, 0}, {1, 2}},
        // Channels.
        {"Bind \"n\", normal Bind \"t\", TexCoord0 Bind \"a\", ATTR15 Bind \"c\", Color",
         {kTokBind, kTokString, ',', kTokChannelValue, kTokBind, kTokString, ',', kTokChannelValue, kTokBind, kTokString,
          ',', kTokChannelValue, kTokBind, kTokString, ',', kTokChannelValue, 0}, {3, 5, 28, 2}},
        {"Bind \"x\", ATTR16", {kTokBind, kTokString, ',', kTokIdentifier, 0}, {}},
        {"Color Bind TexCoord Color", {kTokColor, kTokBind, kTokChannelValue, kTokColor, 0}, {4}},
        // Texture stages until "}", tex-gen modes inside.
        {"SetTexture [_T] { Combine Texture * Primary Double, Texture Alpha One }",
         {kTokSetTexture, kTokBracketName, '{', kTokCombine, kTokCombinerSourceValue, '*', kTokCombinerSourceValue, kTokDouble,
          ',', kTokCombinerSourceValue, kTokOne, '}', 0}, {1, 3, 5}},
        {"SetTexture { Previous  Alpha } One", {kTokSetTexture, '{', kTokCombinerSourceValue, kTokIdentifier, '}', kTokBlendFactorValue, 0}, {0, 1}},
        {"2D TexGen CubeNormal Lerp } Lerp", {kTokTextureDimensionValue, kTokTexGen, kTokTexGenValue, kTokLerp, '}', kTokIdentifier, 0}, {2, 5}},
        {"Cube Color", {kTokTextureDimensionValue, kTokIdentifier, 0}, {4}},
        // Fog and stencil blocks.
        {"Fog { Mode Exp2 Color Range Global } Range",
         {kTokFog, '{', kTokMode, kTokFogModeValue, kTokColor, kTokRange, kTokFogModeValue, '}', kTokRange, 0}, {3, -1}},
        {"Stencil { Pass Replace Comp NotEqual ZFailBack DecrWrap } Pass",
         {kTokStencil, '{', kTokStencilPass, kTokStencilOpValue, kTokComp, kTokCompareValue, kTokZFailBack, kTokStencilOpValue, '}', kTokPass, 0},
         {2, 6, 7}},
        // The colour-material state skips everything up to its word.
        {"ColorMaterial // x\n  Emission Emission", {kTokColorMaterial, kTokColorMaterialValue, kTokEmission, 0}, {1}},
    };
    for (const Case& c : cases)
    {
        const std::vector<Token> tokens = Lex(c.text);
        EXPECT_EQ(Codes(tokens), c.codes) << c.text;
        std::vector<int> values;
        // Filtered by code and not by value, so that a real 0, as in "ColorMask 0", stays in the
        // list.
        for (const Token& token : tokens)
            if (CarriesValue(token.code))
                values.push_back(token.value);
        EXPECT_EQ(values, c.values) << c.text;
    }
}

TEST(ShaderTextLexer, LinesCountEveryBreakStyleStringsCommentsAndDirectives)
{
    struct Case
    {
        const char* text;
        int line; // of the last token before the end
    };
    const Case cases[] = {
        {"a\nb", 2},
        {"a\r\nb", 2},
        {"a\n\rb", 2},
        {"a\r\rb", 3},
        {"a\n\n\r\nb", 4},
        {"\"x\ny\nz\" b", 3},
        {"\"x\r\r\" b", 1},
        {"// c\nb", 2},
        {"/* 1\n 2\r\n */ b", 3},
        // A break right after a star run or a nested close is discarded unseen.
        {"/* *\n */ b", 1},
        {"/* /* */\n */ b", 1},
        {"#LINE 120\nb", 120},
        {"#LINE 120\r\nb", 121},
        {"#line\t7\rb", 7},
        {"#LINE\nb", 0},
        // Line numbers past the int range stop at its end.
        {"#LINE 99999999999999999999\n\r\n/*\n*/\"\n\"\nb", 2147483647},
    };
    for (const Case& c : cases)
    {
        const std::vector<Token> tokens = Lex(c.text);
        ASSERT_GE(tokens.size(), 2u) << c.text;
        // The last entry is the end itself, so the token before it carries the line, here the "b"
        // that closes each text.
        EXPECT_EQ(tokens[tokens.size() - 2].line, c.line) << c.text;
    }
}

TEST(ShaderTextLexer, DirectivesAndCommentsAtTheVeryEndEndTheInput)
{
    // Each reads on past the last byte; the scan ends there and stays ended.
    const char* const texts[] = {"#LINE", "a #LINE \t ", "#LINE 12", "/*", "a /* *", "/* /", "#error", "#warning x"};
    for (const char* text : texts)
    {
        CreateTemporaryStringPool();
        SetupShaderTextScanner(text, std::strlen(text), nullptr);
        int code;
        while ((code = ShaderTextLex()) > 0)
            if (CarriesText(code))
                FreeTemporaryString(ShaderTextlval.strval);
        EXPECT_EQ(code, 0) << text;
        // The scan is over, but a parser may ask again: both the token call and the raw character
        // call must go on answering 0.
        EXPECT_EQ(ShaderTextLex(), 0) << text;
        EXPECT_EQ(ShaderTextInput(), 0) << text;
        ReleaseShaderTextScanner();
        DestroyTemporaryStringPool();
    }
}

TEST(ShaderTextLexer, NestedCommentsEndAtTheMatchingClose)
{
    // The depth goes 1, 2, 1, 0, so only "a" and "b" are left outside.
    EXPECT_EQ(Codes(Lex("a /* x /* y */ z */ b")), (std::vector<int>{kTokIdentifier, kTokIdentifier, 0}));
    // After the first close the text is still inside the outer comment.
    EXPECT_EQ(Codes(Lex("/* /* */ b */ c")), (std::vector<int>{kTokIdentifier, 0}));
    EXPECT_EQ(Codes(Lex("/**/ b /*** / ***/ c")), (std::vector<int>{kTokIdentifier, kTokIdentifier, 0}));
}

TEST(ShaderTextLexer, DirectivesAddMessagesAndUnfinishedInputEndsTheScan)
{
    struct Case
    {
        const char* text;
        std::vector<int> codes;
        const char* message;
        bool warning;
        int line;
    };
    // A directive's text loses its leading spaces and its line break, and its message carries the
    // directive's own line, 2 for "Broken here". A directive without text is different: after
    // "#error\n" the word Shader never comes out as a token and the scan ends. An unfinished
    // #warning is reported as an error, so warning is true only for the finished one.
    const Case cases[] = {
        {"a\n/* open", {kTokIdentifier, 0}, "Parse error: Block comment not closed (EOF in comment)", false, 2},
        {"/* /* */", {0}, "Parse error: Block comment not closed (EOF in comment)", false, 1},
        {"#error\nShader", {0}, "Parse error: #error not terminated", false, 1},
        {"#warning   ", {0}, "Parse error: #warning not terminated", false, 1},
        {"#error half", {0}, "Parse error: #error not terminated", false, 1},
        {"a\n#error  Broken here\r\nb", {kTokIdentifier, kTokIdentifier, 0}, "Broken here", false, 2},
        {"#WARNING careful\nb", {kTokIdentifier, 0}, "careful", true, 1},
    };
    for (const Case& c : cases)
    {
        ShaderCompileMessages messages;
        EXPECT_EQ(Codes(Lex(c.text, &messages)), c.codes) << c.text;
        // Exactly one message: none would leave the problem unreported, and a second would mean it
        // was reported twice.
        ASSERT_EQ(messages.GetMessages().size(), 1u) << c.text;
        const ShaderCompileMessage& m = messages.GetMessages()[0];
        EXPECT_EQ(m.message, c.message) << c.text;
        EXPECT_EQ(m.warning, c.warning) << c.text;
        EXPECT_EQ(m.line, c.line) << c.text;
        EXPECT_EQ(m.platform, 0);
    }
    // A NUL inside a comment is its end too.
    ShaderCompileMessages messages;
    // The length is given because a std::string made from the literal alone would stop at the NUL
    // and lose the rest.
    EXPECT_EQ(Codes(Lex(std::string("a /* x\0 */ b", 12), &messages)), (std::vector<int>{kTokIdentifier, 0}));
    ASSERT_EQ(messages.GetMessages().size(), 1u);
    EXPECT_EQ(messages.GetMessages()[0].message, "Parse error: Block comment not closed (EOF in comment)");
}

TEST(ShaderTextLexer, NulAndHighBytesOutsideStringsEndTheInput)
{
    EXPECT_EQ(Codes(Lex(std::string("Shader\0Pass", 11))), (std::vector<int>{kTokShader, 0}));
    const std::vector<Token> high = Lex("Pass \xC3\xA9 Pass");
    ASSERT_EQ(high.size(), 2u);
    // The byte comes back sign-extended: 0xC3 is 195 unsigned and -61 here, which is below 0 and
    // so ends the scan before the second Pass. The cast keeps the expected value the same where
    // plain char is unsigned.
    EXPECT_EQ(high[1].code, static_cast<signed char>('\xC3'));
    // Inside strings both are text (a NUL ends the string token, though).
    const std::vector<Token> inString = Lex("\"caf\xC3\xA9\"");
    ASSERT_EQ(inString.size(), 2u);
    EXPECT_EQ(inString[0].text, "caf\xC3\xA9");
    // A lone quote is a character.
    EXPECT_EQ(Codes(Lex("\" x")), (std::vector<int>{'"', kTokIdentifier, 0}));
}

TEST(ShaderTextLexer, TheScannerKeepsItsOwnCopyOfTheText)
{
    std::string text = "Shader \"Name\" { }";
    CreateTemporaryStringPool();
    SetupShaderTextScanner(text.data(), text.size(), nullptr);
    // The caller's buffer may change or go once set up.
    text.assign(text.size(), '!');
    text.clear();
    text.shrink_to_fit();
    EXPECT_EQ(ShaderTextLex(), kTokShader);
    ASSERT_EQ(ShaderTextLex(), kTokString);
    EXPECT_STREQ(ShaderTextlval.strval, "Name");
    FreeTemporaryString(ShaderTextlval.strval);
    // The scan stops before the closing brace, so the release below also happens with text still
    // unread.
    EXPECT_EQ(ShaderTextLex(), '{');
    ReleaseShaderTextScanner();
    DestroyTemporaryStringPool();
}

TEST(ShaderTextLexer, EveryPrefixAndDamagedVariantOfAShaderScansToTheEnd)
{
    const std::string text = MakeSampleShaderText(20 * 1024);
    ASSERT_GE(text.size(), 20u * 1024);
    // The whole text scans without an error and ends on its last brace.
    ShaderCompileMessages messages;
    const std::vector<Token> whole = Lex(text, &messages);
    EXPECT_TRUE(messages.GetMessages().empty());
    ASSERT_GE(whole.size(), 2u);
    EXPECT_EQ(whole[whole.size() - 2].code, '}');
    // A 0 and not a negative code, so the sample ended at its real end and not at a high byte.
    EXPECT_EQ(whole.back().code, 0);

    // Each prefix is a heap block of exactly its length, so reading past it is caught.
    const std::string cut = MakeSampleShaderTextOfSubShaders(2);
    // Runs from the empty text up to and including the full one, so the cut falls inside each
    // token, string and comment of the sample once.
    for (size_t length = 0; length <= cut.size(); ++length)
    {
        const std::unique_ptr<char[]> prefix = ExactCopy(cut, length);
        ShaderCompileMessages prefixMessages;
        ASSERT_LE(ScanToEnd(prefix.get(), length, &prefixMessages), 0) << length;
    }

    // A fixed seed gives the same sequence of random numbers on each run, so a failing variant can
    // be reproduced.
    std::mt19937 random(51);
    for (int variant = 0; variant < 300; ++variant)
    {
        // Filled in by DamagedCopy, and valid only after that call.
        size_t length;
        const std::unique_ptr<char[]> damaged = DamagedCopy(text, random, 2048, 2048, 24, length);
        ShaderCompileMessages variantMessages;
        // The result is not checked, since damaged text may end at 0 or at a high byte and may add
        // messages. What counts is that the scan returns and stays inside the block.
        ScanToEnd(damaged.get(), length, &variantMessages);
    }
}
