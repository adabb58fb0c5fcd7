using System;
using System.Collections.Generic;

namespace ZarvoEngine
{
    // The automatic layout behind GUILayout: the layout event records every
    // control's size request, its end hands out the rects, and the events that
    // follow read them back in the same order.
    public partial class GUILayoutUtility
    {
        // What one behaviour's OnGUI, or one window's function, laid out.
        internal sealed class LayoutCache
        {
            internal GUILayoutGroup topLevel = new GUILayoutGroup();
            internal readonly List<GUILayoutGroup> areas = new List<GUILayoutGroup>();
            internal int areaCursor;
            internal readonly Stack<GUILayoutGroup> groups = new Stack<GUILayoutGroup>();
            internal int lastUsedFrame;
            internal bool toldUnended;

            internal GUILayoutGroup current { get { return groups.Peek(); } }

            internal void Restart(bool layout)
            {
                groups.Clear();
                if (layout)
                {
                    topLevel = new GUILayoutGroup();
                    areas.Clear();
                }
                topLevel.cursor = 0;
                areaCursor = 0;
                groups.Push(topLevel);
            }
        }

        private static readonly Dictionary<int, LayoutCache> s_BehaviourCaches = new Dictionary<int, LayoutCache>();
        private static readonly Dictionary<int, LayoutCache> s_WindowCaches = new Dictionary<int, LayoutCache>();
        private static readonly Dictionary<int, GUILayoutOption[]> s_WindowOptions = new Dictionary<int, GUILayoutOption[]>();
        private static readonly Stack<LayoutCache> s_Outer = new Stack<LayoutCache>();
        private static LayoutCache s_Current;
        private static Rect s_LastRect = new Rect(0, 0, 1, 1);
        // What controls get during the layout event, before anything is placed.
        internal static readonly Rect kDummyRect = new Rect(0, 0, 1, 1);

        internal static bool IsLayoutEvent
        {
            get
            {
                Event current = Event.current;
                return current != null && current.type == EventType.Layout;
            }
        }

        private static LayoutCache Current
        {
            get
            {
                if (s_Current == null)
                    throw new ArgumentException("GUILayout can only be used inside OnGUI of a behaviour whose useGUILayout is true, or inside a window's function.");
                return s_Current;
            }
        }

        // The engine's bracket around a behaviour's OnGUI.
        internal static void Begin(int instanceID)
        {
            bool layout = IsLayoutEvent;
            LayoutCache cache;
            if (!s_BehaviourCaches.TryGetValue(instanceID, out cache))
            {
                cache = new LayoutCache();
                s_BehaviourCaches[instanceID] = cache;
            }
            if (layout)
            {
                int frame = Time.frameCount;
                cache.lastUsedFrame = frame;
                if (s_BehaviourCaches.Count > 64)
                    ForgetUnused(frame);
            }
            cache.Restart(layout);
            s_Current = cache;
        }

        // Behaviours that are gone stop running OnGUI: their layouts are dropped.
        private static void ForgetUnused(int frame)
        {
            List<int> stale = null;
            foreach (KeyValuePair<int, LayoutCache> pair in s_BehaviourCaches)
                if (frame - pair.Value.lastUsedFrame > 10)
                    (stale ?? (stale = new List<int>())).Add(pair.Key);
            if (stale != null)
                foreach (int id in stale)
                    s_BehaviourCaches.Remove(id);
        }

        internal static void BeginWithoutLayout()
        {
            s_Current = null;
        }

        // At the end of a behaviour's layout event its groups and areas get their rects.
        internal static void End()
        {
            LayoutCache cache = s_Current;
            s_Current = null;
            if (cache == null || !IsLayoutEvent)
                return;
            // Once per behaviour: the same OnGUI leaves it open in every frame.
            if (cache.groups.Count > 1 && !cache.toldUnended)
            {
                cache.toldUnended = true;
                Debug.LogError("GUILayout: a BeginHorizontal, BeginVertical, BeginScrollView or BeginArea in OnGUI was not ended.");
            }
            LayoutGroup(cache.topLevel, Screen.width, Screen.height, true);
            foreach (GUILayoutGroup area in cache.areas)
                LayoutGroup(area, area.axes[0].optionFixed, area.axes[1].optionFixed, true);
        }

        private static void LayoutGroup(GUILayoutGroup group, float width, float height, bool fill)
        {
            group.Calc(0);
            group.Set(0, 0, fill ? width : Mathf.Max(width, group.axes[0].min));
            group.Calc(1);
            group.Set(1, 0, fill ? height : Mathf.Max(height, group.axes[1].min));
        }

        // A window's function runs with a layout of its own, kept by window ID.
        internal static void BeginWindow(int windowID, GUIStyle style, bool forceRect, float width, float height)
        {
            s_Outer.Push(s_Current);
            bool layout = IsLayoutEvent;
            LayoutCache cache;
            if (!s_WindowCaches.TryGetValue(windowID, out cache))
            {
                cache = new LayoutCache();
                s_WindowCaches[windowID] = cache;
            }
            cache.Restart(layout);
            if (layout)
            {
                GUILayoutGroup group = cache.topLevel;
                group.resetCoords = true;
                group.SetStyle(style);
                GUILayoutOption[] options;
                if (!forceRect && s_WindowOptions.TryGetValue(windowID, out options))
                    group.ApplyOptions(options);
                if (forceRect)
                {
                    group.axes[0].optionFixed = width;
                    group.axes[1].optionFixed = height;
                }
            }
            s_Current = cache;
        }

        // After the window's function: in the layout event its contents get
        // their rects, and a window made by GUILayout.Window grows to hold them.
        internal static void EndWindow(int windowID, bool forceRect, float width, float height)
        {
            LayoutCache cache = s_Current;
            if (cache == null || !IsLayoutEvent)
                return;
            GUILayoutGroup group = cache.topLevel;
            if (forceRect)
            {
                LayoutGroup(group, width, height, true);
                return;
            }
            group.Calc(0);
            float fittedWidth = group.axes[0].isFixed ? group.axes[0].max : Mathf.Min(Mathf.Max(width, group.axes[0].max), group.axes[0].cap);
            group.Set(0, 0, fittedWidth);
            group.Calc(1);
            float fittedHeight = group.axes[1].isFixed ? group.axes[1].max : Mathf.Min(Mathf.Max(height, group.axes[1].max), group.axes[1].cap);
            group.Set(1, 0, fittedHeight);
            if (fittedWidth != width || fittedHeight != height)
            {
                Rect now = GetWindowRect(windowID);
                MoveWindow(windowID, new Rect(now.x, now.y, fittedWidth, fittedHeight));
            }
        }

        internal static void RestoreAfterWindow()
        {
            s_Current = s_Outer.Count > 0 ? s_Outer.Pop() : null;
        }

        internal static void SetWindowOptions(int windowID, GUILayoutOption[] options)
        {
            s_WindowOptions[windowID] = options;
        }

        // ---- Groups.

        internal static T BeginLayoutGroup<T>(GUIStyle style, GUILayoutOption[] options) where T : GUILayoutGroup, new()
        {
            LayoutCache cache = Current;
            T group;
            if (IsLayoutEvent)
            {
                group = new T();
                group.SetStyle(style);
                group.ApplyOptions(options);
                cache.current.Add(group);
            }
            else
            {
                group = cache.current.GetNext() as T;
                if (group == null)
                    throw new ArgumentException("GUILayout: a group was begun where the layout event had a control. The same GUILayout calls must run in every event of one frame.");
                group.cursor = 0;
                s_LastRect = group.rect;
            }
            cache.groups.Push(group);
            return group;
        }

        internal static void EndLayoutGroup()
        {
            LayoutCache cache = Current;
            if (cache.groups.Count <= 1)
                throw new InvalidOperationException("GUILayout: more groups were ended than begun (an EndHorizontal, EndVertical, EndScrollView or EndArea too many).");
            GUILayoutGroup group = cache.groups.Pop();
            s_LastRect = group.rect;
        }

        // An area is laid out on its own, at its fixed rect, apart from the flow around it.
        internal static GUILayoutGroup BeginLayoutArea(GUIStyle style, Rect screenRect)
        {
            LayoutCache cache = Current;
            GUILayoutGroup area;
            if (IsLayoutEvent)
            {
                area = new GUILayoutGroup();
                area.resetCoords = true;
                area.SetStyle(style);
                area.axes[0].optionFixed = screenRect.width;
                area.axes[1].optionFixed = screenRect.height;
                cache.areas.Add(area);
            }
            else
            {
                if (cache.areaCursor >= cache.areas.Count)
                    throw new ArgumentException("GUILayout: BeginArea was called more often than in the layout event. The same GUILayout calls must run in every event of one frame.");
                area = cache.areas[cache.areaCursor++];
                area.cursor = 0;
            }
            cache.groups.Push(area);
            return area;
        }

        // ---- Rects for controls.

        public static Rect GetRect(GUIContent content, GUIStyle style, params GUILayoutOption[] options)
        {
            if (style == null)
                throw new ArgumentNullException("style");
            if (!IsLayoutEvent)
                return NextRect();
            if (content == null)
                content = GUIContent.none;
            if (style.wordWrap && !string.IsNullOrEmpty(content.text))
                return Add(new GUIWordWrapSizer(style, content, options));
            Vector2 size = style.CalcSize(content);
            return Add(new GUILayoutEntry(size.x, size.x, size.y, size.y, style, options));
        }

        public static Rect GetRect(GUIContent content, GUIStyle style) { return GetRect(content, style, null); }

        public static Rect GetRect(float width, float height) { return GetRect(width, width, height, height, kNoStyle, null); }
        public static Rect GetRect(float width, float height, params GUILayoutOption[] options) { return GetRect(width, width, height, height, kNoStyle, options); }
        public static Rect GetRect(float width, float height, GUIStyle style) { return GetRect(width, width, height, height, style, null); }
        public static Rect GetRect(float width, float height, GUIStyle style, params GUILayoutOption[] options) { return GetRect(width, width, height, height, style, options); }

        public static Rect GetRect(float minWidth, float maxWidth, float minHeight, float maxHeight, params GUILayoutOption[] options)
        {
            return GetRect(minWidth, maxWidth, minHeight, maxHeight, kNoStyle, options);
        }

        public static Rect GetRect(float minWidth, float maxWidth, float minHeight, float maxHeight, GUIStyle style,
                                   params GUILayoutOption[] options)
        {
            if (!IsLayoutEvent)
                return NextRect();
            return Add(new GUILayoutEntry(minWidth, maxWidth, minHeight, maxHeight, style, options));
        }

        // The rect of the last control or group GUILayout placed (a dummy one during the layout event).
        public static Rect GetLastRect()
        {
            return IsLayoutEvent ? kDummyRect : s_LastRect;
        }

        internal static Rect Add(GUILayoutEntry entry)
        {
            Current.current.Add(entry);
            s_LastRect = kDummyRect;
            return kDummyRect;
        }

        private static Rect NextRect()
        {
            s_LastRect = Current.current.GetNext().rect;
            return s_LastRect;
        }

        // Spaces, plain rects and unstyled groups have no style: no margins, no
        // padding, no stretching unless an option asks. (No native style is
        // kept for them: a static one would outlive the runtime.)
        internal const GUIStyle kNoStyle = null;

        internal static bool CurrentGroupIsVertical { get { return Current.current.isVertical; } }
    }
}
