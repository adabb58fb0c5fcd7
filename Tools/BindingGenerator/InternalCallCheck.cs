// Compares the internal calls an assembly declares with the calls the
// generated tables register, and fails naming each call that one side lacks.
// Usage: mono InternalCallCheck.exe <assembly> <calls list from the generator>
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;

static class InternalCallCheck
{
    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: InternalCallCheck <assembly> <calls list>");
            return 2;
        }
        // Each line: family, call name, and whether the assembly must declare
        // it; or "-", a class and "unregistered": that class's calls have no
        // native function on purpose.
        var registered = new Dictionary<string, string>();
        var mustDeclare = new HashSet<string>();
        var familyOfClass = new Dictionary<string, string>();
        var unregisteredClasses = new HashSet<string>();
        foreach (string line in File.ReadAllLines(args[1]))
        {
            string[] fields = line.Split(' ');
            if (fields.Length != 3)
                continue;
            if (fields[0] == "-" && fields[2] == "unregistered")
            {
                unregisteredClasses.Add(fields[1]);
                continue;
            }
            registered[fields[1]] = fields[0];
            familyOfClass[fields[1].Substring(0, fields[1].IndexOf("::"))] = fields[0];
            if (fields[2] == "declared")
                mustDeclare.Add(fields[1]);
        }

        var declared = new HashSet<string>();
        const BindingFlags all = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance |
                                 BindingFlags.Static | BindingFlags.DeclaredOnly;
        foreach (Type type in Assembly.LoadFrom(args[0]).GetTypes())
        {
            var methods = new List<MethodBase>(type.GetMethods(all));
            methods.AddRange(type.GetConstructors(all));
            foreach (MethodBase method in methods)
                if ((method.GetMethodImplementationFlags() & MethodImplAttributes.InternalCall) != 0)
                    declared.Add(type.FullName.Replace('+', '/') + "::" + method.Name);
        }

        int failures = 0;
        foreach (string call in declared)
        {
            string managedClass = call.Substring(0, call.IndexOf("::"));
            if (registered.ContainsKey(call) || unregisteredClasses.Contains(managedClass))
                continue;
            string family;
            if (!familyOfClass.TryGetValue(managedClass, out family))
                family = "(no family holds " + managedClass + ")";
            Console.Error.WriteLine("error: family " + family + ": " + call +
                                    " is declared in C# but registered by no table");
            ++failures;
        }
        foreach (string call in mustDeclare)
        {
            if (declared.Contains(call))
                continue;
            Console.Error.WriteLine("error: family " + registered[call] + ": " + call +
                                    " is registered but not declared in C#");
            ++failures;
        }
        return failures == 0 ? 0 : 1;
    }
}
