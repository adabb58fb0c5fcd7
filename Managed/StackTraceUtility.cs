using System;
using System.Diagnostics;
using System.Reflection;
using System.Text;

namespace ZarvoEngine
{
    // Stack traces in the log's format, one frame a line:
    //   Namespace.Class:Method(ParameterType, ParameterType) (at path/File.cs:12)
    // The engine finds the location to report by the "(at file:line)" part, and skips
    // locations inside the project folder (the engine's own code), which are made relative.
    public class StackTraceUtility
    {
        private static string s_ProjectFolder = "";

        // The engine tells the folder at start-up, ending in a separator (empty when it has none).
        internal static void SetProjectFolder(string folder)
        {
            s_ProjectFolder = folder != null ? folder.Replace('\\', '/') : "";
        }

        // The calling code's stack, without this method's own frame.
        public static string ExtractStackTrace()
        {
            return FormatStackTrace(new StackTrace(1, true));
        }

        public static string ExtractStringFromException(object exception)
        {
            string message;
            string stackTrace;
            ExtractStringFromExceptionInternal(exception, out message, out stackTrace);
            return message + "\n" + stackTrace;
        }

        // The message is that of the innermost exception, the cause; the trace starts with the cause's
        // frames and goes on outward, each enclosing exception introduced by a "Rethrow as" line.
        internal static void ExtractStringFromExceptionInternal(object exceptiono, out string message, out string stackTrace)
        {
            Exception exception = exceptiono as Exception;
            if (exception == null)
                throw new ArgumentException("ExtractStringFromExceptionInternal called with null exception");

            Exception innermost = exception;
            while (innermost.InnerException != null)
                innermost = innermost.InnerException;
            message = Describe(innermost);

            StringBuilder trace = new StringBuilder();
            Exception current = innermost;
            while (true)
            {
                trace.Append(FormatStackTrace(new StackTrace(current, true)));
                if (current == exception)
                    break;
                current = Outer(exception, current);
                trace.Append("Rethrow as ").Append(Describe(current)).Append('\n');
            }
            stackTrace = trace.ToString();
        }

        // The engine passes every trace it logs through here. Lines in the runtime's own format
        // ("  at Namespace.Class.Method (Type a) [0x00012] in /path/File.cs:34") become lines in the
        // log's format; with stripEngineInternalInformation the frames of this class and the
        // runtime's wrapper frames are dropped.
        internal static string PostprocessStacktrace(string oldString, bool stripEngineInternalInformation)
        {
            if (oldString == null)
                return String.Empty;
            string[] lines = oldString.Split('\n');
            StringBuilder result = new StringBuilder(oldString.Length);
            foreach (string rawLine in lines)
            {
                string line = rawLine.TrimEnd('\r');
                if (line.Trim().Length == 0)
                    continue;
                line = ConvertRuntimeFrame(line);
                if (stripEngineInternalInformation && IsEngineInternalFrame(line))
                    continue;
                result.Append(line).Append('\n');
            }
            return result.ToString();
        }

        internal static string FormatStackTrace(StackTrace stackTrace)
        {
            StringBuilder result = new StringBuilder(255);
            for (int i = 0; i < stackTrace.FrameCount; ++i)
            {
                StackFrame frame = stackTrace.GetFrame(i);
                MethodBase method = frame.GetMethod();
                if (method == null)
                    continue;
                Type type = method.DeclaringType;
                // The frame passes' loop is how the engine calls Update: no part of the script's stack.
                if (type == null || type == typeof(BehaviourPass) || BehaviourPass.IsCallerType(type))
                    continue;
                result.Append(TypeName(type)).Append(':').Append(method.Name).Append('(');
                ParameterInfo[] parameters = method.GetParameters();
                for (int p = 0; p < parameters.Length; ++p)
                {
                    if (p > 0)
                        result.Append(", ");
                    result.Append(parameters[p].ParameterType.Name);
                }
                result.Append(')');
                string file = frame.GetFileName();
                if (!String.IsNullOrEmpty(file))
                    result.Append(" (at ").Append(ProjectRelative(file)).Append(':').Append(frame.GetFileLineNumber()).Append(')');
                result.Append('\n');
            }
            return result.ToString();
        }

        private static string Describe(Exception exception)
        {
            string text = exception.Message;
            string name = exception.GetType().Name;
            return String.IsNullOrEmpty(text) ? name : name + ": " + text;
        }

        private static Exception Outer(Exception outermost, Exception inner)
        {
            Exception current = outermost;
            while (current.InnerException != inner)
                current = current.InnerException;
            return current;
        }

        private static string TypeName(Type type)
        {
            string name = type.Name;
            for (Type outer = type.DeclaringType; outer != null; outer = outer.DeclaringType)
                name = outer.Name + "." + name;
            return String.IsNullOrEmpty(type.Namespace) ? name : type.Namespace + "." + name;
        }

        private static string ProjectRelative(string file)
        {
            file = file.Replace('\\', '/');
            if (s_ProjectFolder.Length > 0 && file.StartsWith(s_ProjectFolder, StringComparison.Ordinal))
                return file.Substring(s_ProjectFolder.Length);
            return file;
        }

        private static bool IsEngineInternalFrame(string line)
        {
            return line.StartsWith("ZarvoEngine.StackTraceUtility:", StringComparison.Ordinal) ||
                   line.StartsWith("ZarvoEngine.BehaviourPass:", StringComparison.Ordinal) ||
                   line.StartsWith(BehaviourPass.CallerTypePrefix, StringComparison.Ordinal) ||
                   line.StartsWith("(wrapper ", StringComparison.Ordinal);
        }

        // "  at A.B.C (X x, Y y) [0x00012] in /p/F.cs:34" -> "A.B:C(X, Y) (at /p/F.cs:34)".
        // Lines of any other shape come back unchanged.
        private static string ConvertRuntimeFrame(string line)
        {
            string text = line.Trim();
            if (!text.StartsWith("at ", StringComparison.Ordinal))
                return line;
            text = text.Substring(3);
            if (text.StartsWith("(wrapper ", StringComparison.Ordinal))
                return text;
            int open = text.IndexOf(" (", StringComparison.Ordinal);
            int close = open >= 0 ? text.IndexOf(')', open) : -1;
            if (open < 0 || close < 0)
                return line;
            string qualified = text.Substring(0, open);
            int dot = qualified.LastIndexOf('.');
            if (dot <= 0)
                return line;
            StringBuilder result = new StringBuilder(text.Length);
            result.Append(qualified, 0, dot).Append(':').Append(qualified, dot + 1, qualified.Length - dot - 1).Append('(');
            string[] parameters = text.Substring(open + 2, close - open - 2).Split(',');
            bool first = true;
            foreach (string parameter in parameters)
            {
                string trimmed = parameter.Trim();
                if (trimmed.Length == 0)
                    continue;
                int space = trimmed.IndexOf(' ');
                if (!first)
                    result.Append(", ");
                string typeName = space > 0 ? trimmed.Substring(0, space) : trimmed;
                result.Append(typeName.Substring(typeName.LastIndexOf('.') + 1));
                first = false;
            }
            result.Append(')');
            int at = text.LastIndexOf(" in ", StringComparison.Ordinal);
            if (at > close)
            {
                string location = text.Substring(at + 4);
                int colon = location.LastIndexOf(':');
                if (colon > 0 && location != "<filename unknown>:0")
                    result.Append(" (at ").Append(ProjectRelative(location.Substring(0, colon))).Append(location, colon,
                                                                                                         location.Length - colon).Append(')');
            }
            return result.ToString();
        }
    }
}
