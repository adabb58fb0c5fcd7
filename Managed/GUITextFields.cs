namespace ZarvoEngine
{
    // Editable text: a field of one line or an area of several. The control
    // with the keyboard focus keeps its cursor and selection here; the typed
    // characters arrive as key events carrying them.
    public partial class GUI
    {
        private static readonly int s_TextFieldHash = "TextField".GetHashCode();
        private static int s_EditedControl;
        private static int s_Cursor, s_SelectionStart;

        public static string TextField(Rect position, string text) { return DoTextField(position, text, -1, false, skin.textField); }
        public static string TextField(Rect position, string text, int maxLength) { return DoTextField(position, text, maxLength, false, skin.textField); }
        public static string TextField(Rect position, string text, GUIStyle style) { return DoTextField(position, text, -1, false, style); }
        public static string TextField(Rect position, string text, int maxLength, GUIStyle style) { return DoTextField(position, text, maxLength, false, style); }

        public static string TextArea(Rect position, string text) { return DoTextField(position, text, -1, true, skin.textArea); }
        public static string TextArea(Rect position, string text, int maxLength) { return DoTextField(position, text, maxLength, true, skin.textArea); }
        public static string TextArea(Rect position, string text, GUIStyle style) { return DoTextField(position, text, -1, true, style); }
        public static string TextArea(Rect position, string text, int maxLength, GUIStyle style) { return DoTextField(position, text, maxLength, true, style); }

        // The text is kept, each of its characters shown as the mask; nothing of it goes to the clipboard.
        public static string PasswordField(Rect position, string password, char maskChar) { return DoTextField(position, password, -1, false, skin.textField, maskChar); }
        public static string PasswordField(Rect position, string password, char maskChar, int maxLength) { return DoTextField(position, password, maxLength, false, skin.textField, maskChar); }
        public static string PasswordField(Rect position, string password, char maskChar, GUIStyle style) { return DoTextField(position, password, -1, false, style, maskChar); }
        public static string PasswordField(Rect position, string password, char maskChar, int maxLength, GUIStyle style) { return DoTextField(position, password, maxLength, false, style, maskChar); }

        internal static string DoTextField(Rect position, string text, int maxLength, bool multiline, GUIStyle style, char mask = '\0')
        {
            if (style == null)
                throw new System.ArgumentNullException("style");
            if (text == null)
                text = "";
            if (maxLength >= 0 && text.Length > maxLength)
                text = text.Substring(0, maxLength);
            int id = GUIUtility.GetControlID(s_TextFieldHash, FocusType.Keyboard, position);
            Event e = Event.current;
            bool focused = GUIUtility.keyboardControl == id;
            if (focused && s_EditedControl != id)
            {
                // The focus came by Tab or a script: the cursor goes to the end.
                s_EditedControl = id;
                s_Cursor = s_SelectionStart = text.Length;
            }
            if (s_EditedControl == id)
            {
                s_Cursor = Mathf.Clamp(s_Cursor, 0, text.Length);
                s_SelectionStart = Mathf.Clamp(s_SelectionStart, 0, text.Length);
            }
            GUIContent content = new GUIContent(mask != '\0' ? new string(mask, text.Length) : text);
            string before = text;

            switch (e.GetTypeForControl(id))
            {
            case EventType.MouseDown:
                if (e.button != 0 || !position.Contains(e.mousePosition))
                    break;
                GUIUtility.keyboardControl = id;
                GUIUtility.hotControl = id;
                int clicked = style.GetCursorStringIndex(position, content, e.mousePosition);
                if (s_EditedControl != id || !e.shift)
                    s_SelectionStart = clicked;
                s_EditedControl = id;
                s_Cursor = clicked;
                e.Use();
                break;
            case EventType.MouseDrag:
                if (GUIUtility.hotControl != id)
                    break;
                s_Cursor = style.GetCursorStringIndex(position, content, e.mousePosition);
                e.Use();
                break;
            case EventType.MouseUp:
                ReleaseMouse(e, id);
                break;
            case EventType.KeyDown:
                if (!focused)
                    break;
                if (Edit(e, ref text, multiline, maxLength, mask != '\0'))
                    e.Use();
                break;
            case EventType.Repaint:
                if (focused)
                    style.DrawWithTextSelection(position, content, id, Mathf.Min(s_Cursor, s_SelectionStart),
                                                Mathf.Max(s_Cursor, s_SelectionStart));
                else
                    style.Draw(position, content, id, false);
                break;
            }
            if (text != before)
                changed = true;
            return text;
        }

        // One key on the edited text; false for a key a field does not take.
        private static bool Edit(Event e, ref string text, bool multiline, int maxLength, bool secret)
        {
            int start = Mathf.Min(s_Cursor, s_SelectionStart), end = Mathf.Max(s_Cursor, s_SelectionStart);
            if (e.control || e.command)
            {
                switch (e.keyCode)
                {
                case KeyCode.A:
                    s_SelectionStart = 0;
                    s_Cursor = text.Length;
                    return true;
                case KeyCode.C:
                case KeyCode.X:
                    if (secret || start == end)
                        return true;
                    GUIUtility.systemCopyBuffer = text.Substring(start, end - start);
                    if (e.keyCode == KeyCode.X)
                    {
                        text = text.Remove(start, end - start);
                        s_Cursor = s_SelectionStart = start;
                    }
                    return true;
                case KeyCode.V:
                    Insert(ref text, GUIUtility.systemCopyBuffer, start, end, multiline, maxLength);
                    return true;
                }
            }
            switch (e.keyCode)
            {
            case KeyCode.Backspace:
                if (start == end && start > 0)
                    --start;
                text = text.Remove(start, end - start);
                s_Cursor = s_SelectionStart = start;
                return true;
            case KeyCode.Delete:
                if (start == end && end < text.Length)
                    ++end;
                text = text.Remove(start, end - start);
                s_Cursor = s_SelectionStart = start;
                return true;
            case KeyCode.LeftArrow:
                Move(e.shift, start == end || e.shift ? s_Cursor - 1 : start);
                return true;
            case KeyCode.RightArrow:
                Move(e.shift, start == end || e.shift ? s_Cursor + 1 : end);
                return true;
            case KeyCode.Home:
                Move(e.shift, 0);
                return true;
            case KeyCode.End:
                Move(e.shift, text.Length);
                return true;
            }
            char typed = e.character;
            if (typed == '\n' || typed == '\r')
            {
                if (!multiline)
                    return false;
                typed = '\n';
            }
            else if (typed < ' ' || typed == (char)127)
            {
                return false;
            }
            Insert(ref text, typed.ToString(), start, end, multiline, maxLength);
            return true;
        }

        // Text in place of the selection: a field keeps one line, a maximum length cuts what does not fit.
        private static void Insert(ref string text, string inserted, int start, int end, bool multiline, int maxLength)
        {
            if (string.IsNullOrEmpty(inserted))
                return;
            if (!multiline)
                inserted = inserted.Replace("\r", "").Replace("\n", " ");
            int room = maxLength >= 0 ? maxLength - (text.Length - (end - start)) : inserted.Length;
            if (room <= 0)
                return;
            if (inserted.Length > room)
                inserted = inserted.Substring(0, room);
            text = text.Remove(start, end - start).Insert(start, inserted);
            s_Cursor = s_SelectionStart = start + inserted.Length;
        }

        private static void Move(bool select, int to)
        {
            s_Cursor = Mathf.Max(0, to);
            if (!select)
                s_SelectionStart = s_Cursor;
        }
    }
}
