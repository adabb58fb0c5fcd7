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
        // The first half of a character outside the basic plane, until its second half is typed.
        private static char s_PendingHighSurrogate;
        // A drag after a double or triple click grows the selection by whole
        // words or lines from the one it started on.
        private enum DragUnit { Character, Word, Line }
        private static DragUnit s_DragUnit;
        private static int s_AnchorStart, s_AnchorEnd;
        // Where and when the last double click was, so that a third press there selects the line.
        private static int s_DoubleClickControl;
        private static float s_DoubleClickTime;
        private static Vector2 s_DoubleClickPosition;
        private const float kTripleClickSeconds = 0.5f;
        private const float kTripleClickDistance = 4f;
        // Input.imeCompositionMode: 0 automatic, 1 on, 2 off.
        private const int kIMECompositionOff = 2;
        private static readonly GUISettings s_DefaultSettings = new GUISettings();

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
                text = TextEditing.CutToLength(text, maxLength);
            int id = GUIUtility.GetControlID(s_TextFieldHash, FocusType.Keyboard, position);
            Event e = Event.current;
            bool focused = GUIUtility.keyboardControl == id;
            bool secret = mask != '\0';
            if (focused && s_EditedControl != id)
            {
                // The focus came by Tab or a script: the cursor goes to the end.
                s_EditedControl = id;
                s_Cursor = s_SelectionStart = text.Length;
                s_PendingHighSurrogate = '\0';
            }
            if (s_EditedControl == id)
            {
                s_Cursor = TextEditing.SnapToCharacter(text, Mathf.Clamp(s_Cursor, 0, text.Length));
                s_SelectionStart = TextEditing.SnapToCharacter(text, Mathf.Clamp(s_SelectionStart, 0, text.Length));
            }
            GUIContent content = new GUIContent(secret ? new string(mask, text.Length) : text);
            string before = text;

            switch (e.GetTypeForControl(id))
            {
            case EventType.MouseDown:
                if (e.button != 0 || !position.Contains(e.mousePosition))
                    break;
                GUIUtility.keyboardControl = id;
                GUIUtility.hotControl = id;
                Click(e, id, text, multiline, secret, TextEditing.SnapToCharacter(text, style.GetCursorStringIndex(position, content, e.mousePosition)));
                e.Use();
                break;
            case EventType.MouseDrag:
                if (GUIUtility.hotControl != id)
                    break;
                DragTo(text, multiline, secret, TextEditing.SnapToCharacter(text, style.GetCursorStringIndex(position, content, e.mousePosition)));
                e.Use();
                break;
            case EventType.MouseUp:
                ReleaseMouse(e, id);
                break;
            case EventType.KeyDown:
                if (!focused)
                    break;
                s_DoubleClickControl = 0;
                if (Edit(e, ref text, multiline, maxLength, secret) || (multiline && MoveLine(e, position, content, style, text)))
                    e.Use();
                break;
            case EventType.Repaint:
                if (focused)
                    DrawFocused(position, content, id, multiline, style, mask);
                else
                    style.Draw(position, content, id, false);
                break;
            }
            if (text != before)
                changed = true;
            return text;
        }

        // A press in the field: a single one puts the cursor there (Shift keeps
        // the selection's start), a double one selects the word, a third one
        // right after it at the same place the line.
        private static void Click(Event e, int id, string text, bool multiline, bool secret, int clicked)
        {
            // A program without a skin (no engine objects) keeps the settings' defaults.
            GUISkin current = skin;
            GUISettings settings = current != null ? current.settings : s_DefaultSettings;
            bool wasEdited = s_EditedControl == id;
            s_EditedControl = id;
            if (!wasEdited)
                s_PendingHighSurrogate = '\0';
            // The GUI manager's clock of this press: when it handed the press to the GUI.
            float now = GUIStyle.Internal_GetCursorFlashOffset();
            if (e.clickCount == 2 && settings.doubleClickSelectsWord)
            {
                SelectRange(DragUnit.Word, text, multiline, secret, clicked);
                s_DoubleClickControl = id;
                s_DoubleClickTime = now;
                s_DoubleClickPosition = e.mousePosition;
                return;
            }
            if (e.clickCount == 1 && wasEdited && s_DoubleClickControl == id && settings.tripleClickSelectsLine &&
                now - s_DoubleClickTime <= kTripleClickSeconds &&
                (e.mousePosition - s_DoubleClickPosition).sqrMagnitude <= kTripleClickDistance * kTripleClickDistance)
            {
                SelectRange(DragUnit.Line, text, multiline, secret, clicked);
                s_DoubleClickControl = 0;
                return;
            }
            s_DoubleClickControl = 0;
            s_DragUnit = DragUnit.Character;
            if (!wasEdited || !e.shift)
                s_SelectionStart = clicked;
            s_Cursor = clicked;
        }

        private static void SelectRange(DragUnit unit, string text, bool multiline, bool secret, int at)
        {
            Range(unit, text, multiline, secret, at, out s_AnchorStart, out s_AnchorEnd);
            s_DragUnit = unit;
            s_SelectionStart = s_AnchorStart;
            s_Cursor = s_AnchorEnd;
        }

        private static void Range(DragUnit unit, string text, bool multiline, bool secret, int at, out int start, out int end)
        {
            if (unit == DragUnit.Line || secret)
                TextEditing.LineAt(text, at, multiline && !secret, out start, out end);
            else
                TextEditing.WordAt(text, at, out start, out end);
        }

        private static void DragTo(string text, bool multiline, bool secret, int at)
        {
            if (s_DragUnit == DragUnit.Character)
            {
                s_Cursor = at;
                return;
            }
            // The unit first selected stays; the one under the mouse joins it whole.
            int start, end;
            Range(s_DragUnit, text, multiline, secret, at, out start, out end);
            if (start < s_AnchorStart)
            {
                s_SelectionStart = s_AnchorEnd;
                s_Cursor = start;
            }
            else
            {
                s_SelectionStart = s_AnchorStart;
                s_Cursor = Mathf.Max(end, s_AnchorEnd);
            }
        }

        // The focused look: the text with its selection and cursor, or with the
        // input method's composition in place of the selection, underlined. The
        // cursor's place tells the input method where its candidates go.
        private static void DrawFocused(Rect position, GUIContent content, int id, bool multiline, GUIStyle style, char mask)
        {
            GUIUtility.textFieldInput = true;
            int start = Mathf.Min(s_Cursor, s_SelectionStart), end = Mathf.Max(s_Cursor, s_SelectionStart);
            string composition = Input.imeCompositionMode == kIMECompositionOff ? ""
                               : TextEditing.ShownComposition(Input.compositionString, multiline, mask);
            int cursor = s_Cursor;
            if (composition.Length > 0)
            {
                content = new GUIContent(content.text.Remove(start, end - start).Insert(start, composition));
                cursor = start + composition.Length;
                style.DrawWithTextSelection(position, content, id, start, cursor, true);
            }
            else
            {
                style.DrawWithTextSelection(position, content, id, start, end);
            }
            Input.compositionCursorPos = GUIUtility.GUIToScreenPoint(style.GetCursorPixelPosition(position, content, cursor));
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
                // By words; a password is one word, so that its mask tells nothing of its spaces.
                case KeyCode.LeftArrow:
                    Move(e.shift, secret ? 0 : TextEditing.PreviousWordStart(text, s_Cursor));
                    return true;
                case KeyCode.RightArrow:
                    Move(e.shift, secret ? text.Length : TextEditing.NextWordEnd(text, s_Cursor));
                    return true;
                case KeyCode.Backspace:
                    if (start == end)
                        start = secret ? 0 : TextEditing.PreviousWordStart(text, start);
                    Remove(ref text, start, end);
                    return true;
                case KeyCode.Delete:
                    if (start == end)
                        end = secret ? text.Length : TextEditing.NextWordEnd(text, end);
                    Remove(ref text, start, end);
                    return true;
                }
            }
            switch (e.keyCode)
            {
            case KeyCode.Backspace:
                if (start == end)
                    start = TextEditing.PreviousCharacter(text, start);
                Remove(ref text, start, end);
                return true;
            case KeyCode.Delete:
                if (start == end)
                    end = TextEditing.NextCharacter(text, end);
                Remove(ref text, start, end);
                return true;
            case KeyCode.LeftArrow:
                Move(e.shift, start == end || e.shift ? TextEditing.PreviousCharacter(text, s_Cursor) : start);
                return true;
            case KeyCode.RightArrow:
                Move(e.shift, start == end || e.shift ? TextEditing.NextCharacter(text, s_Cursor) : end);
                return true;
            // An area's Home and End keep to the line (with Control, the text's ends).
            case KeyCode.Home:
            case KeyCode.End:
            {
                int lineStart = 0, lineEnd = text.Length;
                if (!e.control && !e.command)
                    TextEditing.LineAt(text, s_Cursor, multiline, out lineStart, out lineEnd);
                Move(e.shift, e.keyCode == KeyCode.Home ? lineStart : lineEnd);
                return true;
            }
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
            // A character outside the basic plane comes as two halves; a half alone is no text.
            if (char.IsHighSurrogate(typed))
            {
                s_PendingHighSurrogate = typed;
                return true;
            }
            char high = s_PendingHighSurrogate;
            s_PendingHighSurrogate = '\0';
            if (char.IsLowSurrogate(typed))
            {
                if (high == '\0')
                    return true;
                Insert(ref text, new string(new char[] { high, typed }), start, end, multiline, maxLength);
                return true;
            }
            Insert(ref text, typed.ToString(), start, end, multiline, maxLength);
            return true;
        }

        // Up and Down in an area: to the character a line above or below the
        // cursor, as the style lays the text out (wrapped lines count).
        private static bool MoveLine(Event e, Rect position, GUIContent content, GUIStyle style, string text)
        {
            if (e.keyCode != KeyCode.UpArrow && e.keyCode != KeyCode.DownArrow)
                return false;
            Vector2 at = style.GetCursorPixelPosition(position, content, s_Cursor);
            float line = style.lineHeight;
            at.y += e.keyCode == KeyCode.UpArrow ? -line * 0.5f : line * 1.5f;
            Move(e.shift, TextEditing.SnapToCharacter(text, Mathf.Clamp(style.GetCursorStringIndex(position, content, at), 0, text.Length)));
            return true;
        }

        private static void Remove(ref string text, int start, int end)
        {
            text = text.Remove(start, end - start);
            s_Cursor = s_SelectionStart = start;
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
                inserted = TextEditing.CutToLength(inserted, room);
            if (inserted.Length == 0)
                return;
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
