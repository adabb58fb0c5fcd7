using System.Collections.Generic;

namespace ZarvoEngine
{
    // Scroll bars and scroll views: a window onto a larger content rect, moved
    // by dragging the bars' thumbs, clicking their tracks or the mouse wheel.
    public partial class GUI
    {
        private sealed class ScrollViewState
        {
            internal Rect position, visibleRect, viewRect;
            internal Vector2 scrollPosition;
            internal int id;
        }

        private static readonly Stack<ScrollViewState> s_ScrollViews = new Stack<ScrollViewState>();
        // The wheel turns over a view at its end (inner views first); the view takes it in its next event.
        // Kept by behaviour and control ID: two behaviours' views may have the same ID.
        private static readonly Dictionary<long, Vector2> s_PendingWheel = new Dictionary<long, Vector2>();
        private static readonly int s_ScrollViewHash = "ScrollView".GetHashCode();
        private static readonly int s_ScrollbarHash = "Scrollbar".GetHashCode();
        private static float s_ThumbGrab;
        private const float kDefaultBarThickness = 15;
        private const float kWheelStep = 20;

        // A bar's thickness: the style's fixed size across the bar, else the usual 15.
        internal static float BarThickness(GUIStyle style, bool horizontal)
        {
            if (style == null)
                return kDefaultBarThickness;
            float fixedSize = horizontal ? style.fixedHeight : style.fixedWidth;
            return fixedSize > 0 ? fixedSize : kDefaultBarThickness;
        }

        public static Vector2 BeginScrollView(Rect position, Vector2 scrollPosition, Rect viewRect)
        {
            return BeginScrollView(position, scrollPosition, viewRect, false, false, skin.horizontalScrollbar, skin.verticalScrollbar, null);
        }

        public static Vector2 BeginScrollView(Rect position, Vector2 scrollPosition, Rect viewRect, bool alwaysShowHorizontal, bool alwaysShowVertical)
        {
            return BeginScrollView(position, scrollPosition, viewRect, alwaysShowHorizontal, alwaysShowVertical, skin.horizontalScrollbar, skin.verticalScrollbar, null);
        }

        public static Vector2 BeginScrollView(Rect position, Vector2 scrollPosition, Rect viewRect, GUIStyle horizontalScrollbar, GUIStyle verticalScrollbar)
        {
            return BeginScrollView(position, scrollPosition, viewRect, false, false, horizontalScrollbar, verticalScrollbar, null);
        }

        public static Vector2 BeginScrollView(Rect position, Vector2 scrollPosition, Rect viewRect, bool alwaysShowHorizontal,
                                              bool alwaysShowVertical, GUIStyle horizontalScrollbar, GUIStyle verticalScrollbar)
        {
            return BeginScrollView(position, scrollPosition, viewRect, alwaysShowHorizontal, alwaysShowVertical, horizontalScrollbar, verticalScrollbar, null);
        }

        internal static Vector2 BeginScrollView(Rect position, Vector2 scrollPosition, Rect viewRect, bool alwaysShowHorizontal,
                                                bool alwaysShowVertical, GUIStyle horizontalScrollbar, GUIStyle verticalScrollbar,
                                                GUIStyle background)
        {
            // The bars' IDs are asked for whether they show or not: every event gets the same IDs.
            int id = GUIUtility.GetControlID(s_ScrollViewHash, FocusType.Passive);
            int horizontalID = GUIUtility.GetControlID(s_ScrollbarHash, FocusType.Passive);
            int verticalID = GUIUtility.GetControlID(s_ScrollbarHash, FocusType.Passive);
            Event e = Event.current;
            bool layout = e.type == EventType.Layout;

            float horizontalBar = BarThickness(horizontalScrollbar, true), verticalBar = BarThickness(verticalScrollbar, false);
            bool needsHorizontal = alwaysShowHorizontal || viewRect.width > position.width;
            bool needsVertical = alwaysShowVertical || viewRect.height > position.height - (needsHorizontal ? horizontalBar : 0);
            if (needsVertical && !needsHorizontal)
                needsHorizontal = viewRect.width > position.width - verticalBar;
            Rect visible = new Rect(position.x, position.y, position.width - (needsVertical ? verticalBar : 0),
                                    position.height - (needsHorizontal ? horizontalBar : 0));

            if (!layout)
            {
                Vector2 wheel;
                if (s_PendingWheel.TryGetValue(WheelKey(id), out wheel))
                {
                    s_PendingWheel.Remove(WheelKey(id));
                    scrollPosition += wheel;
                }
                if (background != null && e.type == EventType.Repaint)
                    background.Draw(position, GUIContent.none, id, false);
                if (needsHorizontal)
                    scrollPosition.x = Scroller(new Rect(position.x, visible.yMax, visible.width, horizontalBar), scrollPosition.x,
                                                Mathf.Min(visible.width, viewRect.width), 0, viewRect.width,
                                                horizontalScrollbar, ThumbOf(horizontalScrollbar, true), true, horizontalID);
                else
                    scrollPosition.x = 0;
                if (needsVertical)
                    scrollPosition.y = Scroller(new Rect(visible.xMax, position.y, verticalBar, visible.height), scrollPosition.y,
                                                Mathf.Min(visible.height, viewRect.height), 0, viewRect.height,
                                                verticalScrollbar, ThumbOf(verticalScrollbar, false), false, verticalID);
                else
                    scrollPosition.y = 0;
                scrollPosition.x = Mathf.Clamp(scrollPosition.x, 0, Mathf.Max(0, viewRect.width - visible.width));
                scrollPosition.y = Mathf.Clamp(scrollPosition.y, 0, Mathf.Max(0, viewRect.height - visible.height));
            }

            ScrollViewState state = new ScrollViewState();
            state.position = position;
            state.visibleRect = visible;
            state.viewRect = viewRect;
            state.scrollPosition = scrollPosition;
            state.id = id;
            s_ScrollViews.Push(state);
            GUIClip.Push(visible, new Vector2(Mathf.Round(-scrollPosition.x - viewRect.x), Mathf.Round(-scrollPosition.y - viewRect.y)),
                         Vector2.zero, false);
            return scrollPosition;
        }

        public static void EndScrollView()
        {
            EndScrollView(true);
        }

        public static void EndScrollView(bool handleScrollWheel)
        {
            if (s_ScrollViews.Count == 0)
                throw new System.InvalidOperationException("EndScrollView was called without a BeginScrollView.");
            ScrollViewState state = s_ScrollViews.Pop();
            GUIClip.Pop();
            Event e = Event.current;
            if (!handleScrollWheel || e.type != EventType.ScrollWheel || !state.position.Contains(e.mousePosition))
                return;
            float maxX = Mathf.Max(0, state.viewRect.width - state.visibleRect.width);
            float maxY = Mathf.Max(0, state.viewRect.height - state.visibleRect.height);
            Vector2 step = new Vector2(e.delta.x * kWheelStep, e.delta.y * kWheelStep);
            Vector2 target = new Vector2(Mathf.Clamp(state.scrollPosition.x + step.x, 0, maxX),
                                         Mathf.Clamp(state.scrollPosition.y + step.y, 0, maxY));
            // A view already at its end leaves the wheel to the view around it.
            if (target == state.scrollPosition)
                return;
            s_PendingWheel[WheelKey(state.id)] = target - state.scrollPosition;
            e.Use();
        }

        private static long WheelKey(int id)
        {
            return (long)GUIUtility.s_OriginalID << 32 | (uint)id;
        }

        // The engine's scroll views end with the OnGUI that began them.
        internal static void ResetScrollViews()
        {
            s_ScrollViews.Clear();
        }

        private static GUIStyle ThumbOf(GUIStyle bar, bool horizontal)
        {
            GUISkin current = skin;
            if (current == null)
                return null;
            GUIStyle thumb = bar != null ? current.FindStyle(bar.name + "thumb") : null;
            if (thumb != null)
                return thumb;
            return horizontal ? current.horizontalScrollbarThumb : current.verticalScrollbarThumb;
        }

        public static float HorizontalScrollbar(Rect position, float value, float size, float leftValue, float rightValue)
        {
            return HorizontalScrollbar(position, value, size, leftValue, rightValue, skin.horizontalScrollbar);
        }

        public static float HorizontalScrollbar(Rect position, float value, float size, float leftValue, float rightValue, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_ScrollbarHash, FocusType.Passive);
            return Scroller(position, value, size, leftValue, rightValue, style, ThumbOf(style, true), true, id);
        }

        public static float VerticalScrollbar(Rect position, float value, float size, float topValue, float bottomValue)
        {
            return VerticalScrollbar(position, value, size, topValue, bottomValue, skin.verticalScrollbar);
        }

        public static float VerticalScrollbar(Rect position, float value, float size, float topValue, float bottomValue, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_ScrollbarHash, FocusType.Passive);
            return Scroller(position, value, size, topValue, bottomValue, style, ThumbOf(style, false), false, id);
        }

        // A bar over [start, end] showing size of it from value: drag the thumb,
        // or click the track to move a page towards the click.
        private static float Scroller(Rect position, float value, float size, float start, float end, GUIStyle bar,
                                      GUIStyle thumb, bool horizontal, int id)
        {
            float before = value;
            bool reversed = end < start;
            float low = reversed ? end : start, high = reversed ? start : end;
            size = Mathf.Clamp(size, 0, high - low);
            float last = high - size;
            value = Mathf.Clamp(value, low, Mathf.Max(low, last));

            float track = horizontal ? position.width : position.height;
            float trackStart = horizontal ? position.x : position.y;
            float thumbLength = high > low ? Mathf.Max(track * size / (high - low), Mathf.Min(track, 12)) : track;
            float travel = Mathf.Max(0, track - thumbLength);
            float fraction = last > low ? (value - low) / (last - low) : 0;
            if (reversed)
                fraction = 1 - fraction;
            float thumbStart = trackStart + fraction * travel;
            Rect thumbRect = ThumbRect(position, horizontal, thumbStart, thumbLength);
            Event e;
            float mouse;
            EventType type = TrackEvent(id, horizontal, out e, out mouse);
            if (type == EventType.MouseDown && e.button == 0 && position.Contains(e.mousePosition))
            {
                if (thumbRect.Contains(e.mousePosition))
                {
                    s_ThumbGrab = mouse - thumbStart;
                    GUIUtility.hotControl = id;
                }
                else
                {
                    bool towardsStart = mouse < thumbStart;
                    value += (towardsStart != reversed ? -1 : 1) * Mathf.Max(size, (high - low) * 0.1f);
                }
                e.Use();
            }
            float along = ThumbOnTrack(e, type, id, mouse - trackStart, travel, position, thumbRect, bar,
                                       high > low ? thumb : null);
            if (along >= 0)
                value = low + (reversed ? 1 - along : along) * (last - low);
            float result = Mathf.Clamp(value, low, Mathf.Max(low, last));
            if (result != before)
                changed = true;
            return result;
        }

        // What a bar's and a slider's thumb share: the drag (the thumb's new place
        // along its travel, 0 to 1; -1 when it is not dragged), the release and the drawing.
        private static float ThumbOnTrack(Event e, EventType type, int id, float mouseAlong, float travel, Rect position,
                                          Rect thumbRect, GUIStyle track, GUIStyle thumb)
        {
            switch (type)
            {
            case EventType.MouseDrag:
                if (GUIUtility.hotControl != id)
                    break;
                if (e.type != EventType.Used)
                    e.Use();
                return travel > 0 ? Mathf.Clamp01((mouseAlong - s_ThumbGrab) / travel) : 0;
            case EventType.MouseUp:
                ReleaseMouse(e, id);
                break;
            case EventType.Repaint:
                if (track != null)
                    track.Draw(position, GUIContent.none, id, false);
                if (thumb != null)
                    thumb.Draw(thumbRect, GUIContent.none, id, false);
                break;
            }
            return -1;
        }

        // The event as a control on a track sees it, and the mouse's place along the track.
        private static EventType TrackEvent(int id, bool horizontal, out Event e, out float mouse)
        {
            e = Event.current;
            mouse = horizontal ? e.mousePosition.x : e.mousePosition.y;
            return e.GetTypeForControl(id);
        }

        private static Rect ThumbRect(Rect position, bool horizontal, float thumbStart, float thumbLength)
        {
            return horizontal ? new Rect(thumbStart, position.y, thumbLength, position.height)
                              : new Rect(position.x, thumbStart, position.width, thumbLength);
        }

        // The control that took the mouse gives it back on the release.
        internal static bool ReleaseMouse(Event e, int id)
        {
            if (GUIUtility.hotControl != id)
                return false;
            GUIUtility.hotControl = 0;
            e.Use();
            return true;
        }

        // ---- Sliders: a thumb of its own size on a track, dragged or put where the track is clicked.

        private static readonly int s_SliderHash = "Slider".GetHashCode();
        private const float kDefaultThumbLength = 10;

        public static float HorizontalSlider(Rect position, float value, float leftValue, float rightValue)
        {
            return HorizontalSlider(position, value, leftValue, rightValue, skin.horizontalSlider, skin.horizontalSliderThumb);
        }

        public static float HorizontalSlider(Rect position, float value, float leftValue, float rightValue, GUIStyle slider, GUIStyle thumb)
        {
            int id = GUIUtility.GetControlID(s_SliderHash, FocusType.Native, position);
            return Slider(position, value, leftValue, rightValue, slider, thumb, true, id);
        }

        public static float VerticalSlider(Rect position, float value, float topValue, float bottomValue)
        {
            return VerticalSlider(position, value, topValue, bottomValue, skin.verticalSlider, skin.verticalSliderThumb);
        }

        public static float VerticalSlider(Rect position, float value, float topValue, float bottomValue, GUIStyle slider, GUIStyle thumb)
        {
            int id = GUIUtility.GetControlID(s_SliderHash, FocusType.Native, position);
            return Slider(position, value, topValue, bottomValue, slider, thumb, false, id);
        }

        // The thumb's length along the track: its style's fixed size, else 10, never more than the track.
        internal static float ThumbLength(GUIStyle thumb, bool horizontal, float track)
        {
            float fixedSize = thumb == null ? 0 : horizontal ? thumb.fixedWidth : thumb.fixedHeight;
            return Mathf.Min(fixedSize > 0 ? fixedSize : kDefaultThumbLength, Mathf.Max(0, track));
        }

        private static float Slider(Rect position, float value, float start, float end, GUIStyle slider, GUIStyle thumb,
                                    bool horizontal, int id)
        {
            float low = Mathf.Min(start, end), high = Mathf.Max(start, end);
            float before = value;
            value = Mathf.Clamp(value, low, high);
            float track = horizontal ? position.width : position.height;
            float trackStart = horizontal ? position.x : position.y;
            float thumbLength = ThumbLength(thumb, horizontal, track);
            float travel = Mathf.Max(0, track - thumbLength);
            float fraction = end != start ? (value - start) / (end - start) : 0;
            float thumbStart = trackStart + fraction * travel;
            Rect thumbRect = ThumbRect(position, horizontal, thumbStart, thumbLength);
            Event e;
            float mouse;
            EventType type = TrackEvent(id, horizontal, out e, out mouse);
            if (type == EventType.MouseDown && e.button == 0 && position.Contains(e.mousePosition))
            {
                // A click beside the thumb puts its middle there, then drags it.
                s_ThumbGrab = thumbRect.Contains(e.mousePosition) ? mouse - thumbStart : thumbLength / 2;
                GUIUtility.hotControl = id;
                e.Use();
                type = EventType.MouseDrag;
            }
            float along = ThumbOnTrack(e, type, id, mouse - trackStart, travel, position, thumbRect, slider, thumb);
            if (along >= 0)
                value = start + along * (end - start);
            if (value != before)
                changed = true;
            return value;
        }

        // ---- A button that answers true for as long as it is held down.

        private static readonly int s_RepeatButtonHash = "repeatButton".GetHashCode();

        public static bool RepeatButton(Rect position, string text) { return RepeatButton(position, GUIContent.Temp(text), skin.button); }
        public static bool RepeatButton(Rect position, Texture image) { return RepeatButton(position, GUIContent.Temp(image), skin.button); }
        public static bool RepeatButton(Rect position, GUIContent content) { return RepeatButton(position, content, skin.button); }
        public static bool RepeatButton(Rect position, string text, GUIStyle style) { return RepeatButton(position, GUIContent.Temp(text), style); }
        public static bool RepeatButton(Rect position, GUIContent content, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_RepeatButtonHash, FocusType.Native, position);
            Event e = Event.current;
            switch (e.GetTypeForControl(id))
            {
            case EventType.MouseDown:
                if (e.button == 0 && position.Contains(e.mousePosition))
                {
                    GUIUtility.hotControl = id;
                    e.Use();
                }
                return false;
            case EventType.MouseUp:
                return ReleaseMouse(e, id) && position.Contains(e.mousePosition);
            case EventType.Repaint:
                if (style != null)
                    style.Draw(position, content ?? GUIContent.none, id, false);
                return GUIUtility.hotControl == id && position.Contains(e.mousePosition);
            }
            return false;
        }
    }
}
