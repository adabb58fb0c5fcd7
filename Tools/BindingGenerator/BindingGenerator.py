#!/usr/bin/env python3
"""Writes the script bindings from their descriptions.

Each description (Bindings/<Family>.bindings) holds one family of managed
classes: their C# text, and for every internal call its C# declaration beside
its C++ body. From it this writes <Family>.cs (the managed classes, each call
declared with the internal-call attribute) and <Family>.cpp (one native
function per call, exported as one array), so a call can never be declared on
one side only. With the call order (Bindings/InternalCallOrder) it also writes
InternalCallTables.cpp, every table in the list's order whichever family
describes a call. The format is described in README.md beside this file.

Errors are printed as "file:line: error: text" and stop the build.
"""

import argparse
import os
import re
import sys


class DescriptionError(Exception):
    def __init__(self, path, line, text):
        super().__init__(f"{path}:{line}: error: {text}")


# C# value types that cross by pointer with their engine layout, and their
# native counterparts (the header of each is the family's to include).
VALUE_TYPES = {
    "Vector2": "Vector2f",
    "Vector3": "Vector3f",
    "Vector4": "Vector4f",
    "Quaternion": "Quaternionf",
    "Matrix4x4": "Matrix4x4f",
    "Color": "ColorRGBAf",
    "Rect": "Rectf",
    "Bounds": "AABB",
    "Ray": "Ray",
    "Resolution": "ScreenManagerInterface::Resolution",
    "Keyframe": "Keyframe",
    "LocationInfo": "ScriptLocationInfo",
    "Touch": "ScriptTouch",
    "AccelerationEvent": "ScriptAccelerationEvent",
    "CharacterInfo": "ScriptCharacterInfo",
    "RaycastHit": "RaycastHit",
    "RenderBuffer": "RenderBuffer",
    "JointMotor2D": "JointMotor2D",
    "JointAngleLimits2D": "JointAngleLimit2D",
    "JointTranslationLimits2D": "JointTranslationLimits2D",
    "JointSuspension2D": "JointSuspension2D",
    "RaycastHit2D": "RaycastHit2D",
    "JointSpring": "JointSpring",
    "JointMotor": "JointMotor",
    "JointLimits": "JointLimits",
    "SoftJointLimit": "ScriptSoftJointLimit",
    "JointDrive": "JointDrive",
    "WheelFrictionCurve": "WheelFrictionCurve",
    "WheelHit": "WheelHit",
    "NavMeshHit": "NavMeshHit",
    "OffMeshLinkData": "OffMeshLinkData",
    "NetworkViewID": "NetworkViewID",
    "TreeInstance": "TreeInstance",
}

# Where each native value type is declared.
VALUE_TYPE_HEADERS = {native: f"Runtime/CoreServices/Math/{native}.h" for native in VALUE_TYPES.values()}
VALUE_TYPE_HEADERS["ScreenManagerInterface::Resolution"] = "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
VALUE_TYPE_HEADERS["Keyframe"] = "Runtime/CoreServices/Animation/AnimationCurve.h"
for record in ("ScriptLocationInfo", "ScriptTouch", "ScriptAccelerationEvent"):
    VALUE_TYPE_HEADERS[record] = "Runtime/ScriptBindings/InputRecords.h"
VALUE_TYPE_HEADERS["ScriptCharacterInfo"] = "Runtime/TextAndUI/Fonts/ScriptCharacterInfo.h"
VALUE_TYPE_HEADERS["RaycastHit"] = "Runtime/Physics/Queries/RaycastHit.h"
VALUE_TYPE_HEADERS["RaycastHit2D"] = "Runtime/Physics2D/Queries/PhysicsQuery2D.h"
VALUE_TYPE_HEADERS["RenderBuffer"] = "Runtime/Rendering/Targets/RenderBuffer.h"
# The modular particle record, nested in its class (the legacy Particle is another struct).
VALUE_TYPES["ParticleSystem.Particle"] = "ScriptParticle"
VALUE_TYPE_HEADERS["ScriptParticle"] = "Runtime/Particles/Storage/ParticleStore.h"
VALUE_TYPES["InternalEmitParticleArguments"] = "LegacyEmitArguments"
# The animator's query records, laid out as the managed structs.
VALUE_TYPES["AnimatorStateInfo"] = "AnimatorStateInfo"
VALUE_TYPES["AnimatorTransitionInfo"] = "AnimatorTransitionInfo"
VALUE_TYPES["MatchTargetWeightMask"] = "MatchTargetWeightMask"
VALUE_TYPE_HEADERS["MatchTargetWeightMask"] = "Runtime/Animator/Component/Animator.h"
VALUE_TYPE_HEADERS["AnimatorStateInfo"] = "Runtime/Animator/Component/Animator.h"
VALUE_TYPE_HEADERS["AnimatorTransitionInfo"] = "Runtime/Animator/Component/Animator.h"
VALUE_TYPE_HEADERS["LegacyEmitArguments"] = "Runtime/Particles/Legacy/ParticleEmitter.h"
for record in ("JointMotor2D", "JointAngleLimit2D", "JointTranslationLimits2D", "JointSuspension2D"):
    VALUE_TYPE_HEADERS[record] = "Runtime/Physics2D/Joints/JointRecords2D.h"
for record in ("JointSpring", "JointMotor", "JointLimits", "ScriptSoftJointLimit", "JointDrive"):
    VALUE_TYPE_HEADERS[record] = "Runtime/Physics/Components/Joints.h"
VALUE_TYPE_HEADERS["NavMeshHit"] = "Runtime/Navigation/Assets/NavMeshHit.h"
VALUE_TYPE_HEADERS["OffMeshLinkData"] = "Runtime/Navigation/Components/NavMeshAgent.h"
VALUE_TYPE_HEADERS["NetworkViewID"] = "Runtime/Networking/Core/NetworkViewID.h"
VALUE_TYPES["HumanDescription"] = "ScriptHumanDescription"
VALUE_TYPE_HEADERS["ScriptHumanDescription"] = "Runtime/ScriptBindings/AvatarRecords.h"
VALUE_TYPE_HEADERS["TreeInstance"] = "Runtime/Terrain/TerrainRecords.h"
for record in ("WheelFrictionCurve", "WheelHit"):
    VALUE_TYPE_HEADERS[record] = "Runtime/Physics/Components/WheelCollider.h"

# Plain values cross as themselves; bool is one byte.
PLAIN_TYPES = {
    "bool": "ScriptingBool",
    "byte": "uint8_t",
    "sbyte": "int8_t",
    "short": "int16_t",
    "ushort": "uint16_t",
    "char": "uint16_t",
    "int": "int32_t",
    "uint": "uint32_t",
    "long": "int64_t",
    "ulong": "uint64_t",
    "float": "float",
    "double": "double",
    "IntPtr": "intptr_t",
    "System.IntPtr": "intptr_t",
    # A handle struct holding one pointer-sized value: it crosses as that value.
    "GCHandle": "intptr_t",
}

# Framework reference types the engine's calls take.
OBJECT_TYPES = {"object", "System.Object", "Type", "System.Type", "IEnumerator", "System.Collections.IEnumerator",
                "Exception", "System.Exception"}

DIRECTIVE = re.compile(r"^\s*@(\w[\w-]*)\b\s*(.*?)\s*$")
TYPE_DECLARATION = re.compile(r"\b(class|struct|enum|interface|delegate)\s+(?:[\w.<>\[\]]+\s+)?(\w+)")


class Call:
    """One registered internal call."""

    def __init__(self, path, line):
        self.path = path
        self.line = line
        self.managed_class = None  # full name, "ZarvoEngine.Transform"
        self.method = None  # "INTERNAL_get_position", "get_hasChanged"
        self.static = False
        self.result = "void"
        self.params = []  # (modifier, C# type, name)
        self.body = []  # C++ lines
        self.body_line = 0
        self.alias = None  # an existing native function instead of a body
        self.declared = True  # False: registered for managed code outside this assembly
        self.thread = "main"  # or "any": who may make the call

    @property
    def name(self):
        return f"{self.managed_class}::{self.method}"

    @property
    def function(self):
        if self.alias:
            return self.alias
        # A constructor, ".ctor", gives Class_ctor.
        return f"{self.managed_class.split('.')[-1].replace('/', '_')}_{self.method.lstrip('.')}"


class Family:
    def __init__(self, path):
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.includes = []
        self.self_class = None
        self.thread = "main"
        self.cpp_blocks = []  # (line, [lines])
        self.cs = []  # ("text", line, text) | ("call", line, indent, declaration) | ("property", ...)
        self.calls = []


def strip_cs_noise(text, in_comment):
    """The line without comments, strings and characters, for counting braces."""
    out = []
    i = 0
    while i < len(text):
        if in_comment:
            end = text.find("*/", i)
            if end < 0:
                return "".join(out), True
            i = end + 2
            in_comment = False
            continue
        c = text[i]
        if text.startswith("//", i):
            break
        if text.startswith("/*", i):
            in_comment = True
            i += 2
            continue
        if c == '"' or c == "'":
            verbatim = c == '"' and i > 0 and text[i - 1] == "@"
            j = i + 1
            while j < len(text):
                if text[j] == "\\" and not verbatim:
                    j += 2
                    continue
                if text[j] == c:
                    break
                j += 1
            i = j + 1
            out.append(" ")
            continue
        out.append(c)
        i += 1
    return "".join(out), in_comment


class ClassTracker:
    """Follows namespaces and type declarations through the C# text, so each
    call knows the managed class it belongs to."""

    def __init__(self):
        self.stack = []  # (kind, name) per open brace
        self.pending = None
        self.in_comment = False

    def feed(self, text):
        code, self.in_comment = strip_cs_noise(text, self.in_comment)
        for token in re.finditer(r"\bnamespace\s+([\w.]+)|\b(class|struct|interface|enum)\s+(\w+)|[{};]", code):
            if token.group(1):
                self.pending = ("namespace", token.group(1))
            elif token.group(2):
                self.pending = (token.group(2), token.group(3))
            elif token.group(0) == "{":
                self.stack.append(self.pending)
                self.pending = None
            elif token.group(0) == "}":
                if self.stack:
                    self.stack.pop()
            elif token.group(0) == ";":
                self.pending = None
        return code

    def current_class(self):
        namespace = []
        types = []
        for entry in self.stack:
            if not entry:
                continue
            if entry[0] == "namespace":
                namespace.append(entry[1])
            elif entry[0] in ("class", "struct"):
                types.append(entry[1])
        if not types:
            return None
        prefix = ".".join(namespace)
        return (prefix + "." if prefix else "") + "/".join(types)


def split_params(text):
    params = []
    depth = 0
    current = ""
    for c in text:
        if c in "<[(":
            depth += 1
        elif c in ">])":
            depth -= 1
        if c == "," and depth == 0:
            params.append(current)
            current = ""
        else:
            current += c
    if current.strip():
        params.append(current)
    return [p.strip() for p in params]


CONSTRUCTOR_MODIFIERS = {"public", "protected", "internal", "private", "extern"}


def constructor_declaration(path, line, words, managed_class, call):
    """Fills call from a constructor's words ("public extern WWW"): the runtime
    looks it up as "Class::.ctor", an instance call without a result. False
    when the words declare a method."""
    if not managed_class or words[-1] != managed_class.split(".")[-1].split("/")[-1]:
        return False
    if not set(words[:-1]) <= CONSTRUCTOR_MODIFIERS:
        if "static" in words:
            raise DescriptionError(path, line, "a static constructor cannot be an internal call")
        return False
    call.method = ".ctor"
    call.result = "void"
    call.static = False
    return True


def parse_method(path, line, declaration, managed_class=None):
    match = re.match(r"^(.*?)\s*\((.*)\)\s*(=\s*(\w+))?\s*;?\s*$", declaration)
    if not match:
        raise DescriptionError(path, line, f"expected a C# method declaration, found '{declaration}'")
    words = match.group(1).split()
    if "extern" not in words:
        raise DescriptionError(path, line, "an internal call's declaration must say 'extern'")
    call = Call(path, line)
    if not constructor_declaration(path, line, words, managed_class, call):
        if len(words) < 3:
            raise DescriptionError(path, line, f"expected modifiers, a result type and a name in '{declaration}'")
        call.method = words[-1]
        call.result = words[-2]
        call.static = "static" in words[:-2]
    call.alias = match.group(4)
    for text in split_params(match.group(2)):
        parts = re.sub(r"=.*$", "", text).split()
        modifier = parts[0] if parts and parts[0] in ("ref", "out", "params") else ""
        if modifier:
            parts = parts[1:]
        if len(parts) != 2:
            raise DescriptionError(path, line, f"cannot read the parameter '{text}'")
        call.params.append((modifier, parts[0], parts[1]))
    return call, match.group(1).strip() + "(" + match.group(2) + ")"


class TypeKinds:
    """What each C# type name is, from every managed source the engine has."""

    def __init__(self):
        self.kinds = {}

    def scan(self, text):
        in_comment = False
        for raw in text.split("\n"):
            code, in_comment = strip_cs_noise(raw, in_comment)
            for match in TYPE_DECLARATION.finditer(code):
                self.kinds.setdefault(match.group(2), match.group(1))

    def native(self, cs_type, modifier, path, line, what):
        """The C++ type of a parameter or result; raises for kinds the generator does not know."""
        bare = cs_type
        # System.Array (an array of any element type) crosses as an array too.
        # Multi-dimensional arrays (float[,]) too.
        if bare.endswith("[]") or re.search(r"\[,+\]$", bare) or bare in ("Array", "System.Array"):
            # An out array, like an out string, is the caller's reference slot:
            # the body stores a new array into it through the write barrier.
            if modifier == "out" and bare.endswith("[]"):
                return "ScriptingArrayPtr*"
            if modifier:
                raise DescriptionError(path, line, f"{what}: arrays cross as references, not by '{modifier}'")
            return "ScriptingArrayPtr"
        if bare == "void" and what == "result":
            return "void"
        if bare in ("string", "System.String"):
            # An out string is the caller's reference slot, which may lie in the
            # heap: the body stores into it through the collector's write barrier.
            if modifier == "out":
                return "ScriptingStringPtr*"
            if modifier:
                raise DescriptionError(path, line, f"{what}: a string cannot cross by '{modifier}'")
            return "ScriptingStringPtr" if what == "result" else "ScriptingStringArg"
        if bare in PLAIN_TYPES:
            native = PLAIN_TYPES[bare]
            return native + "*" if modifier in ("ref", "out") else native
        if bare in OBJECT_TYPES:
            if modifier:
                raise DescriptionError(path, line, f"{what}: an object cannot cross by '{modifier}'")
            return "ScriptingObjectPtr"
        kind = self.kinds.get(bare.split(".")[-1])
        if kind == "enum":
            return "int32_t*" if modifier in ("ref", "out") else "int32_t"
        if bare in VALUE_TYPES:
            if modifier in ("ref", "out"):
                return VALUE_TYPES[bare] + "*"
            if what == "result":
                return VALUE_TYPES[bare]
            raise DescriptionError(path, line, f"{what}: the value type {bare} crosses by 'ref' or 'out' only")
        if kind in ("class", "interface", "delegate"):
            if modifier:
                raise DescriptionError(path, line, f"{what}: an object cannot cross by '{modifier}'")
            return "ScriptingObjectPtr"
        if kind == "struct":
            raise DescriptionError(path, line, f"{what}: the value type {bare} has no native layout in the generator")
        raise DescriptionError(path, line, f"{what}: unknown parameter kind '{cs_type}'")


def read_body(path, lines, index, end_words, opened):
    """The C++ lines from index up to a line holding one of end_words."""
    body = []
    while index < len(lines):
        match = DIRECTIVE.match(lines[index])
        if match and match.group(1) in end_words:
            return body, index
        body.append(lines[index])
        index += 1
    raise DescriptionError(path, opened, f"missing '@{end_words[-1]}'")


def parse_description(path, types):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    family = Family(path)
    tracker = ClassTracker()
    index = 0
    while index < len(lines):
        raw = lines[index]
        number = index + 1
        match = DIRECTIVE.match(raw)
        if not match:
            code = tracker.feed(raw)
            if re.search(r"\bextern\b", code):
                raise DescriptionError(
                    path, number, "an extern declared in the C# text has no registration: write it as '@call'")
            if re.search(r"\bInternalCall\b", code):
                raise DescriptionError(path, number, "internal calls are declared with '@call' or '@property'")
            family.cs.append(("text", number, raw))
            index += 1
            continue
        word, rest = match.group(1), match.group(2)
        indent = raw[: len(raw) - len(raw.lstrip())]
        index += 1
        if word == "include":
            family.includes.append(rest)
        elif word == "self":
            family.self_class = rest
        elif word == "thread":
            if rest not in ("main", "any"):
                raise DescriptionError(path, number, "'@thread' takes 'main' or 'any'")
            # Holds for the calls that follow, so one finaliser's call can be marked alone.
            family.thread = rest
        elif word == "cpp":
            body, index = read_body(path, lines, index, ["end"], number)
            family.cpp_blocks.append((number + 1, body))
            index += 1
        elif word in ("call", "registered-only"):
            # A long declaration goes on over the next lines until its parentheses close.
            while rest.count("(") > rest.count(")") and index < len(lines):
                rest += " " + lines[index].strip()
                index += 1
            managed_class = tracker.current_class()
            if not managed_class:
                raise DescriptionError(path, number, "an internal call outside any class")
            call, declaration = parse_method(path, number, rest, managed_class)
            call.managed_class = managed_class
            call.thread = family.thread
            call.declared = word == "call"
            if not call.alias:
                call.body, index = read_body(path, lines, index, ["end"], number)
                call.body_line = number + 1
                index += 1
            family.calls.append(call)
            if call.declared:
                family.cs.append(("call", number, indent, declaration + ";", call))
        elif word == "property":
            managed_class = tracker.current_class()
            if not managed_class:
                raise DescriptionError(path, number, "an internal call outside any class")
            words = rest.split()
            if "extern" not in words or len(words) < 3:
                raise DescriptionError(path, number, "expected '@property <modifiers> extern <type> <name>'")
            accessors = []
            while True:
                if index >= len(lines):
                    raise DescriptionError(path, number, "missing '@end'")
                m = DIRECTIVE.match(lines[index])
                if not m or m.group(1) not in ("get", "set", "end"):
                    raise DescriptionError(path, index + 1, "expected '@get', '@set' or '@end' in a property")
                if m.group(1) == "end":
                    index += 1
                    break
                kind, accessor_line = m.group(1), index + 1
                alias = re.match(r"^=\s*(\w+)$", m.group(2))
                if m.group(2) and not alias:
                    raise DescriptionError(path, accessor_line, f"expected '@{kind}' or '@{kind} = function'")
                index += 1
                call = Call(path, accessor_line)
                call.managed_class = managed_class
                call.static = "static" in words[:-2]
                call.method = f"{kind}_{words[-1]}"
                call.thread = family.thread
                if kind == "get":
                    call.result = words[-2]
                else:
                    call.params.append(("", words[-2], "value"))
                if alias:
                    call.alias = alias.group(1)
                else:
                    call.body, index = read_body(path, lines, index, ["get", "set", "end"], number)
                    call.body_line = accessor_line + 1
                family.calls.append(call)
                accessors.append((kind, accessor_line, call))
            family.cs.append(("property", number, indent, rest, accessors))
        else:
            raise DescriptionError(path, number, f"unknown directive '@{word}'")
    if not family.calls:
        raise DescriptionError(path, 1, "the family has no internal calls")
    seen = {}
    for call in family.calls:
        if call.name in seen:
            raise DescriptionError(path, call.line, f"{call.name} is registered twice (first on line {seen[call.name]})")
        seen[call.name] = call.line
        for modifier, cs_type, name in call.params:
            types.native(cs_type, modifier, path, call.line, f"parameter '{name}'")
        types.native(call.result, "", path, call.line, "result")
        check_value_result(call, family)
    return family


# ---- Value-type results
#
# A struct returned by value from an internal call is read wrongly by some
# callers (MethodBase.Invoke among them: 12- and 16-byte results crash the
# process). So every call whose result is a value type crosses it through an
# out parameter: its registered name stays, the native function writes the
# value through a pointer, and the C# method scripts see is a wrapper that
# calls the extern overload of the same name with an extra out parameter.

def value_result(call):
    """The native type of a call's value-type result, None when the result is of another kind."""
    return VALUE_TYPES.get(call.result)


def value_result_name(call):
    """The out parameter's name, clear of the call's own parameters."""
    names = {name for _, _, name in call.params}
    for candidate in ("value", "result", "returnValue"):
        if candidate not in names:
            return candidate
    raise DescriptionError(call.path, call.line, "no free name for the result's out parameter")


def check_value_result(call, family):
    """A value-type result needs a declaration (for the wrapper) and a native function of the out form: its own
    body, or an alias of another such call's generated function."""
    if not value_result(call):
        return
    if call.alias:
        target = next((other for other in family.calls if not other.alias and other.function == call.alias), None)
        if target and value_result(target) == value_result(call) and target.params == call.params:
            return
    elif call.declared:
        return
    raise DescriptionError(call.path, call.line,
                           f"the value type {call.result} crosses by an out parameter: a call with it as its "
                           "result needs its own body and declaration, or an alias of such a call of the family")


def cs_value_result_call(indent, declaration, call, attribute):
    """The wrapper scripts call and the extern overload it calls, for '@call' with a value-type result."""
    match = re.match(r"^(.*?)\s*\((.*)\)\s*;?\s*$", declaration)
    head, parameters = match.group(1), match.group(2)
    words = [word for word in head.split() if word != "extern"]
    out = value_result_name(call)
    forwarded = []
    declared = []
    for text in split_params(parameters):
        # Defaults stay with the wrapper; ref and out pass through.
        parts = re.sub(r"=.*$", "", text).split()
        modifier = parts[0] if parts[0] in ("ref", "out") else ""
        forwarded.append(f"{modifier} {parts[-1]}".strip())
        declared.append(" ".join(parts))
    forwarded.append(f"out {out}")
    declared.append(f"out {call.result} {out}")
    static = "static " if call.static else ""
    wrapper = (f"{indent}{' '.join(words)}({parameters}) {{ {call.result} {out}; {call.method}({', '.join(forwarded)}); "
               f"return {out}; }}")
    extern = f"{indent}{attribute} private {static}extern void {call.method}({', '.join(declared)});"
    return [wrapper, extern]


def cs_value_result_property(indent, declaration, getter, attribute):
    """The property with a getter that calls the extern 'get_<name>' overload, for '@property' of a value type."""
    words = [word for word in declaration.split() if word != "extern"]
    out = value_result_name(getter)
    static = "static " if getter.static else ""
    return [f"{indent}{' '.join(words)} {{ get {{ {getter.result} {out}; {getter.method}(out {out}); return {out}; }} }}",
            f"{indent}{attribute} private {static}extern void {getter.method}(out {getter.result} {out});"]


def cs_text(family):
    path = os.path.abspath(family.path)
    usings = []
    body = []
    attribute = "[System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]"
    depth_zero = True
    tracker = ClassTracker()
    expect_line = None
    for item in family.cs:
        kind, number = item[0], item[1]
        if kind == "text":
            text = item[2]
            if depth_zero and re.match(r"^using\s+[\w.]+\s*;\s*$", text):
                if text.strip() not in usings:
                    usings.append(text.strip())
                continue
            tracker.feed(text)
            depth_zero = not tracker.stack
            if expect_line != number:
                body.append(f'#line {number} "{path}"')
            body.append(text)
            expect_line = number + 1
        elif kind == "call":
            indent, declaration, call = item[2], item[3], item[4]
            if value_result(call):
                for text in cs_value_result_call(indent, declaration, call, attribute):
                    body.append(f'#line {number} "{path}"')
                    body.append(text)
                expect_line = None
                continue
            body.append(f'#line {number} "{path}"')
            body.append(indent + attribute)
            body.append(f'#line {number} "{path}"')
            body.append(indent + declaration)
            expect_line = None
        else:
            indent, declaration, accessors = item[2], item[3], item[4]
            getter = next((call for accessor, _, call in accessors if accessor == "get"), None)
            if getter and value_result(getter):
                for text in cs_value_result_property(indent, declaration, getter, attribute):
                    body.append(f'#line {number} "{path}"')
                    body.append(text)
                expect_line = None
                continue
            body.append(f'#line {number} "{path}"')
            body.append(indent + declaration)
            body.append(indent + "{")
            for accessor, line, _ in accessors:
                body.append(f'#line {line} "{path}"')
                body.append(indent + "    " + attribute)
                body.append(indent + "    " + accessor + ";")
            body.append(indent + "}")
            expect_line = None
    header = [f"// Generated from {os.path.basename(family.path)} by Tools/BindingGenerator: edit the description."]
    return "\n".join(header + usings + body) + "\n"


def guarded_body_opening(call, result):
    """The line that opens a call's body as a lambda run by Scripting::GuardScriptCall (ScriptCallGuard.h);
    a value-type result is written through the out parameter."""
    guard = f"Scripting::GuardScriptCall([&]() -> {result} {{"
    if value_result(call):
        return f"    *{value_result_name(call)} = {guard}"
    return f"    return {guard}"


def cpp_text(family, types, output_path, ordered=False):
    description = os.path.abspath(family.path)
    out = []

    def back_to_output():
        out.append(f'#line {len(out) + 2} "{output_path}"')

    out.append(f"// Generated from {os.path.basename(family.path)} by Tools/BindingGenerator: edit the description.")
    out.append('#include "Runtime/ScriptBindings/BindingSupport.h"')
    out.append('#include "Runtime/ScriptBindings/InternalCallRegistration.h"')
    used = set()
    for call in family.calls:
        for modifier, cs_type, name in call.params:
            used.add(types.native(cs_type, modifier, call.path, call.line, name).rstrip("*"))
        used.add(types.native(call.result, "", call.path, call.line, "result"))
    includes = [VALUE_TYPE_HEADERS[native] for native in sorted(used & set(VALUE_TYPES.values()))]
    includes += [include for include in family.includes if include not in includes]
    for include in includes:
        out.append(f"#include {include}" if include[0] in '<"' else f'#include "{include}"')
    out.append("")
    # Everything the family defines lives in a namespace of its own, so that
    # a batched build can compile several families in one unit: their Self
    # helpers and the helpers of their descriptions share names.
    out.append(f"namespace {family_namespace(family)}")
    out.append("{")
    if family.self_class:
        out.append("namespace")
        out.append("{")
        out.append("// The self rule: a gone or never-bound object raises NullReferenceException.")
        out.append(f"[[maybe_unused]] {family.self_class}* Self(ScriptingObjectPtr self)")
        out.append("{")
        out.append(f"    return Scripting::GetEngineObjectOrRaise<{family.self_class}>(self);")
        out.append("}")
        out.append("} // namespace")
        out.append("")
    for line, block in family.cpp_blocks:
        out.append(f'#line {line} "{description}"')
        out.extend(block)
        back_to_output()
    out.append("")
    out.append("namespace")
    out.append("{")
    for call in family.calls:
        if call.alias:
            continue
        params = []
        if not call.static:
            params.append("[[maybe_unused]] ScriptingObjectPtr self")
        for modifier, cs_type, name in call.params:
            params.append(f"[[maybe_unused]] {types.native(cs_type, modifier, call.path, call.line, name)} {name}")
        result = types.native(call.result, "", call.path, call.line, "result")
        value_type = value_result(call)
        if value_type:
            params.append(f"{value_type}* {value_result_name(call)}")
        out.append("")
        out.append(f'#line {call.line} "{description}"')
        out.append(f"{'void' if value_type else result} {call.function}({', '.join(params)})")
        out.append("{")
        if call.thread == "main":
            out.append(f'    ZARVO_SCRIPT_CALL_ON_MAIN_THREAD("{call.name}");')
        out.append(guarded_body_opening(call, result))
        out.append(f'#line {call.body_line} "{description}"')
        out.extend(call.body)
        back_to_output()
        out.append("    });")
        out.append("}")
    out.append("} // namespace")
    out.append("")
    out.extend(family_registration_lines(family, ordered))
    return "\n".join(out) + "\n"


def family_registration_lines(family, ordered):
    """The end of a family's source. With the call order (the engine's
    families) the family exports its functions, one per call in description
    order, and the ordered tables point into that array; a family generated on
    its own (a test's) keeps a table of its own and registers it itself."""
    # Still inside the family's namespace: a function named here is found
    # there first, then outside (an alias of a function defined elsewhere).
    functions = [f"    NativeFunction({call.function})," for call in family.calls]
    space = family_namespace(family)
    if ordered:
        return ["// The family's functions in description order; the tables of InternalCallTables.cpp point into them.",
                f"extern const void* const {exported_functions(family)}[] = {{", *functions, "};",
                f"}} // namespace {space}"]
    names = [f'    "{call.name}",' for call in family.calls]
    slots = [f"    &s_{family.name}FunctionList[{index}]," for index in range(len(family.calls))]
    return [f"const char* const s_{family.name}Names[] = {{", *names, "    nullptr};",
            f"const void* const s_{family.name}FunctionList[] = {{", *functions, "};",
            f"const void* const* const s_{family.name}Functions[] = {{", *slots, "    nullptr};",
            f"}} // namespace {space}", "",
            f"void Register{family.name}Bindings()", "{",
            f"    RegisterInternalCallTable({{{space}::s_{family.name}Names, {space}::s_{family.name}Functions}});", "}"]


def family_namespace(family):
    return f"GeneratedBindings_{family.name}"


def exported_functions(family):
    return f"g_{family.name}BindingFunctions"


# What each shared constant stub returns, as the C++ result types of the calls it may serve.
STUB_RESULTS = {
    "ReturnVoidStub": {"void"},
    "ReturnFalseStub": {"ScriptingBool"},
    "ReturnTrueStub": {"ScriptingBool"},
    "ReturnZeroStub": {"int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t",
                       "intptr_t", "ScriptingObjectPtr", "ScriptingStringPtr", "ScriptingArrayPtr"},
    "ReturnFloatZeroStub": {"float"},
    "ReturnFloatOneStub": {"float"},
    "ReturnMinusOneStub": {"int32_t"},
}


def check_stub_result(call, types):
    """A stub answers in the register of its own result type: a call on one
    must expect that type, or scripts would read another register's leftovers."""
    if call.alias not in STUB_RESULTS:
        return
    result = types.native(call.result, "", call.path, call.line, "result")
    if result not in STUB_RESULTS[call.alias]:
        raise DescriptionError(call.path, call.line,
                               f"{call.name} returns {call.result}, which {call.alias} does not answer")


class Table:
    def __init__(self, name, line, module):
        self.name = name
        self.line = line
        self.module = module  # None for a core table
        self.names = []  # (call name, line)


class CallOrder:
    """Bindings/InternalCallOrder: every internal call in registration order,
    under a heading per table; the core tables first, then each static
    module's, and the classes of the script library that get no native
    functions."""

    def __init__(self, path):
        self.path = path
        self.tables = []
        self.unregistered = {}  # class -> line
        self.place = {}  # call name -> (table, line)
        module = None
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                text = raw.split("#", 1)[0].strip()
                if not text:
                    continue
                words = text.split()
                if words[0] == "@module":
                    if len(words) != 2 or not re.fullmatch(r"[A-Za-z]\w*", words[1]):
                        raise DescriptionError(path, number, "'@module' takes one module name")
                    if any(table.module == words[1] for table in self.tables):
                        raise DescriptionError(path, number, f"the module {words[1]} has its tables further up already")
                    module = words[1]
                elif words[0] == "@table":
                    if len(words) != 2 or not re.fullmatch(r"[A-Za-z]\w*", words[1]):
                        raise DescriptionError(path, number, "'@table' takes one table name")
                    if any(table.name == words[1] for table in self.tables):
                        raise DescriptionError(path, number, f"the table {words[1]} is already named further up")
                    self.tables.append(Table(words[1], number, module))
                elif words[0] == "@unregistered":
                    if len(words) != 2 or "::" in words[1]:
                        raise DescriptionError(path, number, "'@unregistered' takes one managed class")
                    self.unregistered[words[1]] = number
                elif words[0].startswith("@"):
                    raise DescriptionError(path, number, f"unknown directive '{words[0]}'")
                else:
                    if len(words) != 1 or not re.fullmatch(r"[\w.]+(/\w+)*::\.?\w+", words[0]):
                        raise DescriptionError(path, number, f"expected one call name 'Class::method', found '{text}'")
                    if not self.tables:
                        raise DescriptionError(path, number, "a call before the first '@table'")
                    name = words[0]
                    if name in self.place:
                        raise DescriptionError(path, number,
                                               f"{name} is listed twice (first on line {self.place[name][1]})")
                    self.place[name] = (self.tables[-1], number)
                    self.tables[-1].names.append((name, number))
        for name, (table, number) in self.place.items():
            if name.split("::")[0] in self.unregistered:
                raise DescriptionError(path, number, f"{name} is listed, but its class has no native functions here")

    def check(self, families):
        """Every described call stands in the list, and no class the list leaves unregistered is described."""
        for family in families:
            for call in family.calls:
                if call.managed_class.replace("/", ".") in self.unregistered or call.managed_class in self.unregistered:
                    raise DescriptionError(call.path, call.line, f"{call.name} is described, but {self.path} says "
                                           f"its class has no native functions in this player")
                if call.name not in self.place:
                    raise DescriptionError(call.path, call.line,
                                           f"{call.name} has no place in {self.path}: add it to its table there")


def internal_call_tables_text(order, families):
    """The registration: one table per heading of the list, holding the
    described calls in the list's order, each function taken from the
    family that describes it; the core tables' registration order table; and
    each module's tables, installed for the module to register."""
    described = {}
    for family in families:
        for index, call in enumerate(family.calls):
            described[call.name] = (family, index)
    out = ["// Generated by Tools/BindingGenerator from the call order: edit Bindings/InternalCallOrder or a description.",
           '#include "Runtime/ScriptBindings/InternalCallRegistration.h"',
           '#include "Runtime/CoreServices/Modules/ModuleRegistration.h"', "",
           "#include <cstddef>", ""]
    for family in sorted(families, key=lambda f: f.name):
        out.append(f"namespace {family_namespace(family)} {{ extern const void* const {exported_functions(family)}[]; }}")
    out += ["", "namespace", "{"]
    for table in order.tables:
        calls = [(name, described[name]) for name, _ in table.names if name in described]
        out.append(f"// {table.name}: {len(calls)} of the {len(table.names)} calls listed.")
        out.append(f"const char* const s_{table.name}Names[] = {{")
        out += [f'    "{name}",' for name, _ in calls]
        out.append("    nullptr};")
        out.append(f"const void* const* const s_{table.name}Functions[] = {{")
        out += [f"    &{family_namespace(family)}::{exported_functions(family)}[{index}]," for _, (family, index) in calls]
        out.append("    nullptr};")
        out += [f"void Register{table.name}InternalCallTable()", "{",
                f"    RegisterInternalCallTable({{s_{table.name}Names, s_{table.name}Functions}});", "}", ""]
    modules = []
    for table in order.tables:
        if table.module is not None and table.module not in modules:
            modules.append(table.module)
    for module in modules:
        out += [f"// The {module} module's tables, which the module registers when the runtime asks it for its calls.",
                f"void Register{module}ModuleInternalCallTables()", "{"]
        out += [f"    Register{table.name}InternalCallTable();" for table in order.tables if table.module == module]
        out += ["}", ""]
    out += ["struct InstallModuleInternalCallTables", "{", "    InstallModuleInternalCallTables()", "    {"]
    for module in modules:
        out.append(f"        SetStaticModuleInternalCalls(kStaticModule{module}, Register{module}ModuleInternalCallTables);")
    out += ["    }", "} s_InstallModuleInternalCallTables;", "} // namespace", ""]
    core = [table for table in order.tables if table.module is None]
    out.append("extern const InternalCallTableRegistration kCoreInternalCallTables[] = {")
    out += [f"    Register{table.name}InternalCallTable," for table in core]
    out.append("};")
    out.append(f"extern const size_t kCoreInternalCallTableCount = {len(core)};")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    """Leaves an unchanged output alone, so nothing that depends on it rebuilds."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("descriptions", nargs="+", help="the .bindings files")
    parser.add_argument("--types-from", nargs="*", default=[], help="hand-written C# sources whose types calls use")
    parser.add_argument("--cpp-out", required=True, help="folder for <Family>.cpp")
    parser.add_argument("--cs-out", required=True, help="folder for <Family>.cs")
    parser.add_argument("--order", help="every call in registration order (Bindings/InternalCallOrder); "
                        "writes InternalCallTables.cpp")
    parser.add_argument("--calls-out", help="writes every registered call, one 'family name declared|undeclared' a "
                        "line, and each class left unregistered as '- class unregistered'")
    args = parser.parse_args(argv)

    try:
        types = TypeKinds()
        for path in args.types_from + args.descriptions:
            with open(path, encoding="utf-8") as f:
                types.scan(f.read())
        families = [parse_description(path, types) for path in args.descriptions]
        owners = {}
        for family in families:
            for call in family.calls:
                if call.name in owners:
                    raise DescriptionError(family.path, call.line, f"{call.name} is already registered by {owners[call.name]}")
                owners[call.name] = family.name
        for family in families:
            for call in family.calls:
                check_stub_result(call, types)
        order = CallOrder(args.order) if args.order else None
        if order:
            order.check(families)
            write_if_changed(os.path.join(args.cpp_out, "InternalCallTables.cpp"),
                             internal_call_tables_text(order, families))
        for family in families:
            cpp_path = os.path.abspath(os.path.join(args.cpp_out, family.name + ".cpp"))
            write_if_changed(cpp_path, cpp_text(family, types, cpp_path, ordered=order is not None))
            write_if_changed(os.path.join(args.cs_out, family.name + ".cs"), cs_text(family))
        if args.calls_out:
            lines = []
            for family in families:
                for call in family.calls:
                    lines.append(f"{family.name} {call.name} {'declared' if call.declared else 'undeclared'}")
            # Classes whose declared calls stay without a native function on purpose.
            for managed_class in (order.unregistered if order else {}):
                lines.append(f"- {managed_class} unregistered")
            write_if_changed(args.calls_out, "\n".join(lines) + "\n")
    except DescriptionError as error:
        print(error, file=sys.stderr)
        return 1
    except OSError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
