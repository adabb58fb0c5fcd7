using System;

namespace ZarvoEngine
{
    // GUI controls placed by the automatic layout: no rects to compute, groups
    // that put controls side by side or one below the other, scroll views,
    // areas and windows that fit their contents.
    public class GUILayout
    {
        // ---- Controls.

        public static void Label(string text, params GUILayoutOption[] options) { DoLabel(GUIContent.Temp(text), GUI.skin.label, options); }
        public static void Label(Texture image, params GUILayoutOption[] options) { DoLabel(GUIContent.Temp(image), GUI.skin.label, options); }
        public static void Label(GUIContent content, params GUILayoutOption[] options) { DoLabel(content, GUI.skin.label, options); }
        public static void Label(string text, GUIStyle style, params GUILayoutOption[] options) { DoLabel(GUIContent.Temp(text), style, options); }
        public static void Label(Texture image, GUIStyle style, params GUILayoutOption[] options) { DoLabel(GUIContent.Temp(image), style, options); }
        public static void Label(GUIContent content, GUIStyle style, params GUILayoutOption[] options) { DoLabel(content, style, options); }

        private static void DoLabel(GUIContent content, GUIStyle style, GUILayoutOption[] options)
        {
            GUI.Label(GUILayoutUtility.GetRect(content, style, options), content, style);
        }

        public static void Box(string text, params GUILayoutOption[] options) { DoBox(GUIContent.Temp(text), GUI.skin.box, options); }
        public static void Box(Texture image, params GUILayoutOption[] options) { DoBox(GUIContent.Temp(image), GUI.skin.box, options); }
        public static void Box(GUIContent content, params GUILayoutOption[] options) { DoBox(content, GUI.skin.box, options); }
        public static void Box(string text, GUIStyle style, params GUILayoutOption[] options) { DoBox(GUIContent.Temp(text), style, options); }
        public static void Box(Texture image, GUIStyle style, params GUILayoutOption[] options) { DoBox(GUIContent.Temp(image), style, options); }
        public static void Box(GUIContent content, GUIStyle style, params GUILayoutOption[] options) { DoBox(content, style, options); }

        private static void DoBox(GUIContent content, GUIStyle style, GUILayoutOption[] options)
        {
            GUI.Box(GUILayoutUtility.GetRect(content, style, options), content, style);
        }

        public static bool Button(string text, params GUILayoutOption[] options) { return DoButton(GUIContent.Temp(text), GUI.skin.button, options); }
        public static bool Button(Texture image, params GUILayoutOption[] options) { return DoButton(GUIContent.Temp(image), GUI.skin.button, options); }
        public static bool Button(GUIContent content, params GUILayoutOption[] options) { return DoButton(content, GUI.skin.button, options); }
        public static bool Button(string text, GUIStyle style, params GUILayoutOption[] options) { return DoButton(GUIContent.Temp(text), style, options); }
        public static bool Button(Texture image, GUIStyle style, params GUILayoutOption[] options) { return DoButton(GUIContent.Temp(image), style, options); }
        public static bool Button(GUIContent content, GUIStyle style, params GUILayoutOption[] options) { return DoButton(content, style, options); }

        private static bool DoButton(GUIContent content, GUIStyle style, GUILayoutOption[] options)
        {
            return GUI.Button(GUILayoutUtility.GetRect(content, style, options), content, style);
        }

        public static bool Toggle(bool value, string text, params GUILayoutOption[] options) { return DoToggle(value, GUIContent.Temp(text), GUI.skin.toggle, options); }
        public static bool Toggle(bool value, Texture image, params GUILayoutOption[] options) { return DoToggle(value, GUIContent.Temp(image), GUI.skin.toggle, options); }
        public static bool Toggle(bool value, GUIContent content, params GUILayoutOption[] options) { return DoToggle(value, content, GUI.skin.toggle, options); }
        public static bool Toggle(bool value, string text, GUIStyle style, params GUILayoutOption[] options) { return DoToggle(value, GUIContent.Temp(text), style, options); }
        public static bool Toggle(bool value, Texture image, GUIStyle style, params GUILayoutOption[] options) { return DoToggle(value, GUIContent.Temp(image), style, options); }
        public static bool Toggle(bool value, GUIContent content, GUIStyle style, params GUILayoutOption[] options) { return DoToggle(value, content, style, options); }

        private static bool DoToggle(bool value, GUIContent content, GUIStyle style, GUILayoutOption[] options)
        {
            return GUI.Toggle(GUILayoutUtility.GetRect(content, style, options), value, content, style);
        }

        public static string TextField(string text, params GUILayoutOption[] options) { return DoTextField(text, -1, false, GUI.skin.textField, options); }
        public static string TextField(string text, int maxLength, params GUILayoutOption[] options) { return DoTextField(text, maxLength, false, GUI.skin.textField, options); }
        public static string TextField(string text, GUIStyle style, params GUILayoutOption[] options) { return DoTextField(text, -1, false, style, options); }
        public static string TextField(string text, int maxLength, GUIStyle style, params GUILayoutOption[] options) { return DoTextField(text, maxLength, false, style, options); }
        public static string TextArea(string text, params GUILayoutOption[] options) { return DoTextField(text, -1, true, GUI.skin.textArea, options); }
        public static string TextArea(string text, int maxLength, params GUILayoutOption[] options) { return DoTextField(text, maxLength, true, GUI.skin.textArea, options); }
        public static string TextArea(string text, GUIStyle style, params GUILayoutOption[] options) { return DoTextField(text, -1, true, style, options); }
        public static string TextArea(string text, int maxLength, GUIStyle style, params GUILayoutOption[] options) { return DoTextField(text, maxLength, true, style, options); }

        public static string PasswordField(string password, char maskChar, params GUILayoutOption[] options) { return DoTextField(password, -1, false, GUI.skin.textField, options, maskChar); }
        public static string PasswordField(string password, char maskChar, int maxLength, params GUILayoutOption[] options) { return DoTextField(password, maxLength, false, GUI.skin.textField, options, maskChar); }
        public static string PasswordField(string password, char maskChar, GUIStyle style, params GUILayoutOption[] options) { return DoTextField(password, -1, false, style, options, maskChar); }
        public static string PasswordField(string password, char maskChar, int maxLength, GUIStyle style, params GUILayoutOption[] options) { return DoTextField(password, maxLength, false, style, options, maskChar); }

        // A field is as large as its text (one line at least); an area wraps at the width it gets.
        private static string DoTextField(string text, int maxLength, bool multiline, GUIStyle style, GUILayoutOption[] options, char mask = '\0')
        {
            string shown = mask != '\0' && text != null ? new string(mask, text.Length) : text;
            GUIContent content = GUIContent.Temp(string.IsNullOrEmpty(shown) ? " " : shown);
            return GUI.DoTextField(GUILayoutUtility.GetRect(content, style, options), text, maxLength, multiline, style, mask);
        }

        // A row of buttons of which one is pressed; returns the pressed one's index.
        public static int Toolbar(int selected, string[] texts, params GUILayoutOption[] options)
        {
            return Toolbar(selected, GUIContent.Temp(texts), GUI.skin.button, options);
        }

        public static int Toolbar(int selected, GUIContent[] contents, params GUILayoutOption[] options)
        {
            return Toolbar(selected, contents, GUI.skin.button, options);
        }

        public static int Toolbar(int selected, GUIContent[] contents, GUIStyle style, params GUILayoutOption[] options)
        {
            if (contents == null)
                throw new ArgumentNullException("contents");
            BeginHorizontal(options);
            int result = selected;
            for (int i = 0; i < contents.Length; ++i)
                if (DoToggle(i == selected, contents[i], style, null) && i != selected)
                    result = i;
            EndHorizontal();
            return result;
        }

        public static bool RepeatButton(string text, params GUILayoutOption[] options) { return DoRepeatButton(GUIContent.Temp(text), GUI.skin.button, options); }
        public static bool RepeatButton(Texture image, params GUILayoutOption[] options) { return DoRepeatButton(GUIContent.Temp(image), GUI.skin.button, options); }
        public static bool RepeatButton(GUIContent content, params GUILayoutOption[] options) { return DoRepeatButton(content, GUI.skin.button, options); }
        public static bool RepeatButton(string text, GUIStyle style, params GUILayoutOption[] options) { return DoRepeatButton(GUIContent.Temp(text), style, options); }
        public static bool RepeatButton(GUIContent content, GUIStyle style, params GUILayoutOption[] options) { return DoRepeatButton(content, style, options); }

        private static bool DoRepeatButton(GUIContent content, GUIStyle style, GUILayoutOption[] options)
        {
            return GUI.RepeatButton(GUILayoutUtility.GetRect(content, style, options), content, style);
        }

        // Buttons in rows of xCount of which one is pressed; returns the pressed one's index.
        public static int SelectionGrid(int selected, string[] texts, int xCount, params GUILayoutOption[] options)
        {
            return SelectionGrid(selected, GUIContent.Temp(texts), xCount, GUI.skin.button, options);
        }

        public static int SelectionGrid(int selected, GUIContent[] contents, int xCount, params GUILayoutOption[] options)
        {
            return SelectionGrid(selected, contents, xCount, GUI.skin.button, options);
        }

        public static int SelectionGrid(int selected, GUIContent[] contents, int xCount, GUIStyle style, params GUILayoutOption[] options)
        {
            if (contents == null)
                throw new ArgumentNullException("contents");
            if (xCount < 1)
                xCount = 1;
            BeginVertical(options);
            int result = selected;
            for (int row = 0; row * xCount < contents.Length; ++row)
            {
                BeginHorizontal();
                for (int i = row * xCount; i < Mathf.Min(contents.Length, (row + 1) * xCount); ++i)
                    if (DoToggle(i == selected, contents[i], style, null) && i != selected)
                        result = i;
                EndHorizontal();
            }
            EndVertical();
            return result;
        }

        public static float HorizontalSlider(float value, float leftValue, float rightValue, params GUILayoutOption[] options)
        {
            return HorizontalSlider(value, leftValue, rightValue, GUI.skin.horizontalSlider, GUI.skin.horizontalSliderThumb, options);
        }

        public static float HorizontalSlider(float value, float leftValue, float rightValue, GUIStyle slider, GUIStyle thumb, params GUILayoutOption[] options)
        {
            Rect position = GUILayoutUtility.GetRect(GUIContent.none, slider, WithDefault(options, kSliderThickness, true));
            return GUI.HorizontalSlider(position, value, leftValue, rightValue, slider, thumb);
        }

        public static float VerticalSlider(float value, float topValue, float bottomValue, params GUILayoutOption[] options)
        {
            return VerticalSlider(value, topValue, bottomValue, GUI.skin.verticalSlider, GUI.skin.verticalSliderThumb, options);
        }

        public static float VerticalSlider(float value, float topValue, float bottomValue, GUIStyle slider, GUIStyle thumb, params GUILayoutOption[] options)
        {
            Rect position = GUILayoutUtility.GetRect(GUIContent.none, slider, WithDefault(options, kSliderThickness, false));
            return GUI.VerticalSlider(position, value, topValue, bottomValue, slider, thumb);
        }

        // A slider without a size of its own is this thick across, and stretches along.
        private const float kSliderThickness = 12;

        public static float HorizontalScrollbar(float value, float size, float leftValue, float rightValue, params GUILayoutOption[] options)
        {
            return HorizontalScrollbar(value, size, leftValue, rightValue, GUI.skin.horizontalScrollbar, options);
        }

        public static float HorizontalScrollbar(float value, float size, float leftValue, float rightValue, GUIStyle style, params GUILayoutOption[] options)
        {
            Rect position = GUILayoutUtility.GetRect(GUIContent.none, style, WithDefault(options, GUI.BarThickness(style, true), true));
            return GUI.HorizontalScrollbar(position, value, size, leftValue, rightValue, style);
        }

        public static float VerticalScrollbar(float value, float size, float topValue, float bottomValue, params GUILayoutOption[] options)
        {
            return VerticalScrollbar(value, size, topValue, bottomValue, GUI.skin.verticalScrollbar, options);
        }

        public static float VerticalScrollbar(float value, float size, float topValue, float bottomValue, GUIStyle style, params GUILayoutOption[] options)
        {
            Rect position = GUILayoutUtility.GetRect(GUIContent.none, style, WithDefault(options, GUI.BarThickness(style, false), false));
            return GUI.VerticalScrollbar(position, value, size, topValue, bottomValue, style);
        }

        // A bar or slider is as thick as asked across unless its options say otherwise, and stretches along.
        private static GUILayoutOption[] WithDefault(GUILayoutOption[] options, float thickness, bool horizontal)
        {
            int count = options == null ? 0 : options.Length;
            GUILayoutOption[] all = new GUILayoutOption[count + 2];
            all[0] = horizontal ? Height(thickness) : Width(thickness);
            all[1] = horizontal ? ExpandWidth(true) : ExpandHeight(true);
            for (int i = 0; i < count; ++i)
                all[i + 2] = options[i];
            return all;
        }

        // ---- Spaces.

        // Room of so many pixels along the group.
        public static void Space(float pixels)
        {
            if (!GUILayoutUtility.IsLayoutEvent)
            {
                GUILayoutUtility.GetRect(0, 0);
                return;
            }
            if (GUILayoutUtility.CurrentGroupIsVertical)
                GUILayoutUtility.GetRect(0, pixels, Height(pixels));
            else
                GUILayoutUtility.GetRect(pixels, 0, Width(pixels));
        }

        // Takes all the room the group has left, pushing what follows to its end.
        public static void FlexibleSpace()
        {
            if (!GUILayoutUtility.IsLayoutEvent)
            {
                GUILayoutUtility.GetRect(0, 0);
                return;
            }
            if (GUILayoutUtility.CurrentGroupIsVertical)
                GUILayoutUtility.GetRect(0, 0, new GUILayoutOption(GUILayoutOption.Type.stretchHeight, kFlexibleWeight));
            else
                GUILayoutUtility.GetRect(0, 0, new GUILayoutOption(GUILayoutOption.Type.stretchWidth, kFlexibleWeight));
        }

        // Far heavier than a stretching control: a flexible space takes what is left.
        private const float kFlexibleWeight = 10000;

        // ---- Groups.

        public static void BeginHorizontal(params GUILayoutOption[] options) { BeginHorizontal(GUIContent.none, GUILayoutUtility.kNoStyle, options); }
        public static void BeginHorizontal(GUIStyle style, params GUILayoutOption[] options) { BeginHorizontal(GUIContent.none, style, options); }
        public static void BeginHorizontal(string text, GUIStyle style, params GUILayoutOption[] options) { BeginHorizontal(GUIContent.Temp(text), style, options); }
        public static void BeginHorizontal(GUIContent content, GUIStyle style, params GUILayoutOption[] options) { BeginGroup(false, content, style, options); }
        public static void EndHorizontal() { GUILayoutUtility.EndLayoutGroup(); }

        public static void BeginVertical(params GUILayoutOption[] options) { BeginVertical(GUIContent.none, GUILayoutUtility.kNoStyle, options); }
        public static void BeginVertical(GUIStyle style, params GUILayoutOption[] options) { BeginVertical(GUIContent.none, style, options); }
        public static void BeginVertical(string text, GUIStyle style, params GUILayoutOption[] options) { BeginVertical(GUIContent.Temp(text), style, options); }
        public static void BeginVertical(GUIContent content, GUIStyle style, params GUILayoutOption[] options) { BeginGroup(true, content, style, options); }
        public static void EndVertical() { GUILayoutUtility.EndLayoutGroup(); }

        private static void BeginGroup(bool vertical, GUIContent content, GUIStyle style, GUILayoutOption[] options)
        {
            GUILayoutGroup group = GUILayoutUtility.BeginLayoutGroup<GUILayoutGroup>(style, options);
            group.isVertical = vertical;
            // A styled group draws its look behind its controls.
            if (style != null && Event.current.type == EventType.Repaint)
                style.Draw(group.rect, content ?? GUIContent.none, 0, false);
        }

        // A fixed screen rect whose controls are laid out inside it, apart from the rest.
        public static void BeginArea(Rect screenRect) { BeginArea(screenRect, GUIContent.none, GUILayoutUtility.kNoStyle); }
        public static void BeginArea(Rect screenRect, string text) { BeginArea(screenRect, GUIContent.Temp(text), GUILayoutUtility.kNoStyle); }
        public static void BeginArea(Rect screenRect, GUIStyle style) { BeginArea(screenRect, GUIContent.none, style); }
        public static void BeginArea(Rect screenRect, string text, GUIStyle style) { BeginArea(screenRect, GUIContent.Temp(text), style); }

        public static void BeginArea(Rect screenRect, GUIContent content, GUIStyle style)
        {
            GUILayoutUtility.BeginLayoutArea(style, screenRect);
            if (style != null && Event.current.type == EventType.Repaint)
                style.Draw(screenRect, content ?? GUIContent.none, 0, false);
            GUI.BeginGroup(screenRect);
        }

        public static void EndArea()
        {
            GUILayoutUtility.EndLayoutGroup();
            GUI.EndGroup();
        }

        // ---- Scroll views.

        public static Vector2 BeginScrollView(Vector2 scrollPosition, params GUILayoutOption[] options)
        {
            return BeginScrollView(scrollPosition, false, false, GUI.skin.horizontalScrollbar, GUI.skin.verticalScrollbar, GUILayoutUtility.kNoStyle, options);
        }

        public static Vector2 BeginScrollView(Vector2 scrollPosition, bool alwaysShowHorizontal, bool alwaysShowVertical, params GUILayoutOption[] options)
        {
            return BeginScrollView(scrollPosition, alwaysShowHorizontal, alwaysShowVertical, GUI.skin.horizontalScrollbar, GUI.skin.verticalScrollbar, GUILayoutUtility.kNoStyle, options);
        }

        public static Vector2 BeginScrollView(Vector2 scrollPosition, GUIStyle horizontalScrollbar, GUIStyle verticalScrollbar, params GUILayoutOption[] options)
        {
            return BeginScrollView(scrollPosition, false, false, horizontalScrollbar, verticalScrollbar, GUILayoutUtility.kNoStyle, options);
        }

        public static Vector2 BeginScrollView(Vector2 scrollPosition, GUIStyle style, params GUILayoutOption[] options)
        {
            return BeginScrollView(scrollPosition, false, false, GUI.skin.horizontalScrollbar, GUI.skin.verticalScrollbar, style, options);
        }

        public static Vector2 BeginScrollView(Vector2 scrollPosition, bool alwaysShowHorizontal, bool alwaysShowVertical,
                                              GUIStyle horizontalScrollbar, GUIStyle verticalScrollbar, GUIStyle background,
                                              params GUILayoutOption[] options)
        {
            GUIScrollGroup group = GUILayoutUtility.BeginLayoutGroup<GUIScrollGroup>(background, options);
            if (GUILayoutUtility.IsLayoutEvent)
            {
                group.isVertical = true;
                group.alwaysHorizontal = alwaysShowHorizontal;
                group.alwaysVertical = alwaysShowVertical;
                group.horizontalBar = GUI.BarThickness(horizontalScrollbar, true);
                group.verticalBar = GUI.BarThickness(verticalScrollbar, false);
            }
            return GUI.BeginScrollView(group.rect, scrollPosition, new Rect(0, 0, group.clientWidth, group.clientHeight),
                                       alwaysShowHorizontal, alwaysShowVertical, horizontalScrollbar, verticalScrollbar,
                                       background);
        }

        public static void EndScrollView()
        {
            GUILayoutUtility.EndLayoutGroup();
            GUI.EndScrollView();
        }

        // ---- Windows.

        // A window sized to its contents (at least the rect given); register it in every event of OnGUI.
        public static Rect Window(int id, Rect screenRect, GUI.WindowFunction func, string text, params GUILayoutOption[] options) { return DoWindow(id, screenRect, func, GUIContent.Temp(text), GUI.skin.window, options); }
        public static Rect Window(int id, Rect screenRect, GUI.WindowFunction func, Texture image, params GUILayoutOption[] options) { return DoWindow(id, screenRect, func, GUIContent.Temp(image), GUI.skin.window, options); }
        public static Rect Window(int id, Rect screenRect, GUI.WindowFunction func, GUIContent content, params GUILayoutOption[] options) { return DoWindow(id, screenRect, func, content, GUI.skin.window, options); }
        public static Rect Window(int id, Rect screenRect, GUI.WindowFunction func, string text, GUIStyle style, params GUILayoutOption[] options) { return DoWindow(id, screenRect, func, GUIContent.Temp(text), style, options); }
        public static Rect Window(int id, Rect screenRect, GUI.WindowFunction func, Texture image, GUIStyle style, params GUILayoutOption[] options) { return DoWindow(id, screenRect, func, GUIContent.Temp(image), style, options); }
        public static Rect Window(int id, Rect screenRect, GUI.WindowFunction func, GUIContent content, GUIStyle style, params GUILayoutOption[] options) { return DoWindow(id, screenRect, func, content, style, options); }

        private static Rect DoWindow(int id, Rect screenRect, GUI.WindowFunction func, GUIContent content, GUIStyle style, GUILayoutOption[] options)
        {
            GUILayoutUtility.SetWindowOptions(id, options);
            return GUI.DoWindow(id, screenRect, func, content, style, GUI.skin, false);
        }

        // ---- Options.

        public static GUILayoutOption Width(float width) { return new GUILayoutOption(GUILayoutOption.Type.fixedWidth, width); }
        public static GUILayoutOption MinWidth(float minWidth) { return new GUILayoutOption(GUILayoutOption.Type.minWidth, minWidth); }
        public static GUILayoutOption MaxWidth(float maxWidth) { return new GUILayoutOption(GUILayoutOption.Type.maxWidth, maxWidth); }
        public static GUILayoutOption Height(float height) { return new GUILayoutOption(GUILayoutOption.Type.fixedHeight, height); }
        public static GUILayoutOption MinHeight(float minHeight) { return new GUILayoutOption(GUILayoutOption.Type.minHeight, minHeight); }
        public static GUILayoutOption MaxHeight(float maxHeight) { return new GUILayoutOption(GUILayoutOption.Type.maxHeight, maxHeight); }
        public static GUILayoutOption ExpandWidth(bool expand) { return new GUILayoutOption(GUILayoutOption.Type.stretchWidth, expand ? 1 : 0); }
        public static GUILayoutOption ExpandHeight(bool expand) { return new GUILayoutOption(GUILayoutOption.Type.stretchHeight, expand ? 1 : 0); }
    }
}
