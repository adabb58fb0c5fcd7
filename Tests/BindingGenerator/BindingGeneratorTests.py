"""The binding generator's refusals: each names the description and line, or
the family and call, that is wrong. Run by ctest with the tools it needs:
BindingGeneratorTests.py <generator> <c++ compiler> <include dirs, ":"-separated> <mcs> <mono> <InternalCallCheck.exe>
"""

import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR, CXX, INCLUDES, MCS, MONO, CHECK = sys.argv[1:7]

CLASS_START = "namespace Probes\n{\n    public class Widget\n    {\n"
CLASS_END = "    }\n}\n"
ONE_CALL = "        @call public static extern int One()\n            return 1;\n        @end\n"


class Generator(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def generate(self, *descriptions, extra=()):
        return subprocess.run([sys.executable, GENERATOR, "--cpp-out", self.dir, "--cs-out", self.dir, *extra,
                               "--", *descriptions], capture_output=True, text=True)

    def generated(self, members):
        """The description of a class with these members, generated without complaint."""
        path = self.write("Widget.bindings", CLASS_START + members + CLASS_END)
        result = self.generate(path)
        self.assertEqual(result.returncode, 0, result.stderr)
        return path

    def compile(self, *command):
        result = subprocess.run(command, capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        return result.stdout + result.stderr

    def test_a_bad_description_fails_naming_its_file_and_line(self):
        cases = [
            # (members of the class, line that is wrong, what the message says)
            ("        @call public static extern void Set(Gadget gadget)\n        @end\n", 5,
             "unknown parameter kind 'Gadget'"),
            ("        @call public static extern void Move(Vector3 to)\n        @end\n", 5,
             "Vector3 crosses by 'ref' or 'out' only"),
            ("        // fine\n        public static extern void Hidden();\n", 6, "has no registration"),
            ("        @call public static extern int Count()\n            return 1;\n        @end\n"
             "        @call public static extern int Count()\n            return 2;\n        @end\n", 8,
             "registered twice (first on line 5)"),
            ("        @call public static extern int Lost()\n            return 1;\n", 5, "missing '@end'"),
            ("        @whatever\n", 5, "unknown directive '@whatever'"),
        ]
        for members, line, text in cases:
            with self.subTest(text=text):
                path = self.write("Widget.bindings", CLASS_START + members + CLASS_END)
                result = self.generate(path)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"{path}:{line}: error:", result.stderr)
                self.assertIn(text, result.stderr)

    def test_a_value_type_result_crosses_through_an_out_parameter_under_its_own_name(self):
        self.generated("        @call public extern Vector3 Corner(int index, ref Vector2 offset)\n"
                       "            return Vector3f(float(index), 0.0f, 0.0f);\n"
                       "        @end\n"
                       "        @property public static extern Vector3 origin\n"
                       "        @get\n"
                       "            return Vector3f(0.0f, 0.0f, 0.0f);\n"
                       "        @end\n")
        with open(os.path.join(self.dir, "Widget.cs")) as f:
            managed = f.read()
        with open(os.path.join(self.dir, "Widget.cpp")) as f:
            native = f.read()
        # Scripts see the declared form; the internal call is the overload with the out parameter.
        self.assertIn("public Vector3 Corner(int index, ref Vector2 offset) { Vector3 value; Corner(index, ref offset, "
                      "out value); return value; }", managed)
        self.assertIn("private extern void Corner(int index, ref Vector2 offset, out Vector3 value);", managed)
        self.assertIn("public static Vector3 origin { get { Vector3 value; get_origin(out value); return value; } }",
                      managed)
        self.assertIn("private static extern void get_origin(out Vector3 value);", managed)
        self.assertIn("void Widget_Corner(", native)
        self.assertIn("Vector3f* value)", native)
        # Registered under the declared names.
        self.assertIn('"Probes.Widget::Corner",', native)
        self.assertIn('"Probes.Widget::get_origin",', native)
        self.assertIn("NativeFunction(Widget_Corner)", native)

    def test_a_value_type_result_cannot_alias_a_function_of_another_form(self):
        path = self.write("Widget.bindings", CLASS_START + "        @call public static extern Vector3 Far() = SomeStub\n"
                          + CLASS_END)
        result = self.generate(path)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"{path}:5: error:", result.stderr)
        self.assertIn("crosses by an out parameter", result.stderr)

    def test_a_call_outside_a_class_is_refused(self):
        path = self.write("Loose.bindings", "@call public static extern int Stray()\n    return 0;\n@end\n")
        result = self.generate(path)
        self.assertIn(f"{path}:1: error: an internal call outside any class", result.stderr)

    def test_a_name_registered_by_two_families_is_refused(self):
        first = self.write("Widget.bindings", CLASS_START + ONE_CALL + CLASS_END)
        second = self.write("Gadget.bindings", CLASS_START + ONE_CALL + CLASS_END)
        result = self.generate(first, second)
        self.assertIn(f"{second}:5: error: Probes.Widget::One is already registered by Widget", result.stderr)

    def test_the_call_order_refuses_what_it_cannot_place(self):
        widget = self.write("Widget.bindings", CLASS_START + ONE_CALL + CLASS_END)
        gadget = self.write("Gadget.bindings", "namespace Probes\n{\n    public class Gadget\n    {\n" + ONE_CALL + CLASS_END)
        cases = [
            # (the list, the file and line named, what the message says)
            ("@table Widgets\nProbes.Gadget::One\n", widget, 5, "Probes.Widget::One has no place in"),
            ("@table Widgets\nProbes.Widget::One\nProbes.Gadget::One\nProbes.Widget::One\n", "list", 4,
             "Probes.Widget::One is listed twice (first on line 2)"),
            ("Probes.Widget::One\n", "list", 1, "a call before the first '@table'"),
            ("@table Widgets\nProbes.Widget::One Probes.Gadget::One\n", "list", 2, "expected one call name"),
            ("@table Widgets\n@module\n", "list", 2, "'@module' takes one module name"),
            ("@table Widgets\n@table Widgets\n", "list", 2, "the table Widgets is already named further up"),
            ("@unregistered Probes.Gadget\n@table Widgets\nProbes.Widget::One\n", gadget, 5,
             "Probes.Gadget::One is described, but"),
        ]
        for text, where, line, message in cases:
            with self.subTest(message=message):
                order = self.write("Order", text)
                result = self.generate(widget, gadget, extra=["--order", order])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"{order if where == 'list' else where}:{line}: error:", result.stderr)
                self.assertIn(message, result.stderr)

    def test_each_table_takes_its_calls_in_the_lists_order_whichever_family_describes_them(self):
        widget = self.write("Widget.bindings", CLASS_START + ONE_CALL +
                            "        @call public static extern int Two()\n            return 2;\n        @end\n" + CLASS_END)
        gadget = self.write("Gadget.bindings", "namespace Probes\n{\n    public class Gadget\n    {\n" + ONE_CALL + CLASS_END)
        order = self.write("Order", "@table First\nProbes.Widget::Two\nProbes.Gadget::One\nProbes.Widget::Three\n"
                           "Probes.Widget::One\n@module Physics2D\n@table Later\n")
        result = self.generate(widget, gadget, extra=["--order", order])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.dir, "InternalCallTables.cpp")) as f:
            tables = f.read()
        first = tables.split("s_FirstNames[] = {")[1].split("};")[0]
        # Listed but not described (Three) is left out until a family describes it.
        self.assertEqual([line.strip() for line in first.strip().split("\n")],
                         ['"Probes.Widget::Two",', '"Probes.Gadget::One",', '"Probes.Widget::One",', "nullptr"])
        functions = tables.split("s_FirstFunctions[] = {")[1].split("};")[0]
        self.assertEqual([line.strip() for line in functions.strip().split("\n")],
                         ["&GeneratedBindings_Widget::g_WidgetBindingFunctions[1],",
                          "&GeneratedBindings_Gadget::g_GadgetBindingFunctions[0],",
                          "&GeneratedBindings_Widget::g_WidgetBindingFunctions[0],", "nullptr"])
        core = tables.split("kCoreInternalCallTables[] = {")[1].split("};")[0]
        self.assertIn("RegisterFirstInternalCallTable,", core)
        self.assertNotIn("RegisterLaterInternalCallTable", core)
        self.assertIn("SetStaticModuleInternalCalls(kStaticModulePhysics2D, RegisterPhysics2DModuleInternalCallTables);",
                      tables)
        with open(os.path.join(self.dir, "Widget.cpp")) as f:
            self.assertIn("extern const void* const g_WidgetBindingFunctions[] = {", f.read())

    def test_a_constructor_is_registered_as_ctor(self):
        self.generated("        @call public extern Widget(int size)\n            (void)self;\n            (void)size;\n"
                       "        @end\n")
        with open(os.path.join(self.dir, "Widget.cpp")) as f:
            native = f.read()
        self.assertIn('"Probes.Widget::.ctor",', native)
        self.assertIn("void Widget_ctor([[maybe_unused]] ScriptingObjectPtr self, [[maybe_unused]] int32_t size)", native)
        with open(os.path.join(self.dir, "Widget.cs")) as f:
            self.assertIn("public extern Widget(int size);", f.read())

    def test_a_stub_serves_only_calls_of_its_result_type(self):
        path = self.write("Widget.bindings", CLASS_START +
                          "        @call public static extern float Ratio() = ReturnZeroStub\n" + CLASS_END)
        result = self.generate(path)
        self.assertIn(f"{path}:5: error: Probes.Widget::Ratio returns float, which ReturnZeroStub does not answer",
                      result.stderr)

    def test_a_body_that_does_not_compile_points_at_the_description(self):
        path = self.generated("        @call public static extern int Broken(int x)\n"
                              "            int doubled = x * 2;\n"
                              "            return doubled + undeclaredThing;\n"
                              "        @end\n")
        includes = [f"-I{d}" for d in INCLUDES.split(":") if d]
        errors = self.compile(CXX, "-std=c++20", "-fsyntax-only", *includes, os.path.join(self.dir, "Widget.cpp"))
        self.assertIn(f"{path}:7:", errors)
        self.assertIn("undeclaredThing", errors)

    def test_a_csharp_error_points_at_the_description(self):
        path = self.generated(ONE_CALL + "        public static int Two() { return One() + ; }\n")
        errors = self.compile(MCS, "-nologo", "-target:library", f"-out:{self.dir}/Widget.dll",
                              os.path.join(self.dir, "Widget.cs"))
        self.assertIn(f"{path}(8,", errors)

    def test_the_assembly_check_names_family_and_call_on_either_side(self):
        source = self.write("Probe.cs", "namespace Probes { public class Widget {\n"
                            "  [System.Runtime.CompilerServices.MethodImpl("
                            "System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]\n"
                            "  public static extern int DeclaredOnly();\n}\n"
                            "public class Bridge {\n  [System.Runtime.CompilerServices.MethodImpl("
                            "System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]\n"
                            "  public static extern int NeverNative();\n} }\n")
        assembly = os.path.join(self.dir, "Probe.dll")
        subprocess.run([MCS, "-nologo", "-target:library", f"-out:{assembly}", source], check=True)
        calls = self.write("calls.txt", "Widget Probes.Widget::RegisteredOnly declared\n"
                           "Widget Probes.Widget::Elsewhere undeclared\n- Probes.Bridge unregistered\n")
        result = subprocess.run([MONO, CHECK, assembly, calls], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("family Widget: Probes.Widget::DeclaredOnly is declared in C# but registered by no table",
                      result.stderr)
        self.assertIn("family Widget: Probes.Widget::RegisteredOnly is registered but not declared in C#",
                      result.stderr)
        self.assertNotIn("Elsewhere", result.stderr)
        self.assertNotIn("NeverNative", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
