using System;
using System.Collections.Generic;

namespace ZarvoEngine
{
    // One axis of a layout entry (0 across, 1 down). The layout event measures
    // every entry (min, max as its preferred size, stretch), then the groups
    // hand out sizes from the outside in; the other events only read the rects.
    internal struct GUILayoutAxis
    {
        internal float min, max, stretch;
        // What options asked for; negative when they did not.
        internal float optionMin, optionMax, optionFixed, optionStretch;
        internal int marginStart, marginEnd, paddingStart, paddingEnd;
        // A group's children's own need, before its options: a scroll view's content.
        internal float contentMin, contentMax;

        internal void ClearOptions()
        {
            optionMin = optionMax = optionFixed = optionStretch = -1;
        }

        internal bool isFixed { get { return optionFixed >= 0; } }
        // The most an entry may get: a MaxWidth/MaxHeight or a fixed size caps it.
        internal float cap { get { return optionFixed >= 0 ? optionFixed : optionMax >= 0 ? Mathf.Max(optionMax, min) : float.PositiveInfinity; } }

        // The options win over what the content measured.
        internal void Resolve(float naturalMin, float naturalMax, float naturalStretch)
        {
            if (optionFixed >= 0)
            {
                min = max = optionFixed;
                stretch = 0;
                return;
            }
            min = naturalMin;
            max = Mathf.Max(naturalMax, naturalMin);
            stretch = optionStretch >= 0 ? optionStretch : naturalStretch;
            if (optionMin >= 0)
            {
                min = optionMin;
                max = Mathf.Max(max, min);
            }
            if (optionMax >= 0)
            {
                max = Mathf.Min(max, optionMax);
                min = Mathf.Min(min, optionMax);
            }
        }
    }

    // A rect the layout hands out: a control, a space or a group.
    internal class GUILayoutEntry
    {
        internal GUILayoutAxis[] axes = new GUILayoutAxis[2];
        internal Rect rect = new Rect(0, 0, 0, 0);
        internal float naturalMinWidth, naturalMaxWidth, naturalMinHeight, naturalMaxHeight;
        internal float naturalStretchWidth, naturalStretchHeight;

        internal GUILayoutEntry()
        {
            axes[0].ClearOptions();
            axes[1].ClearOptions();
        }

        internal GUILayoutEntry(float minWidth, float maxWidth, float minHeight, float maxHeight, GUIStyle style,
                                GUILayoutOption[] options) : this()
        {
            naturalMinWidth = Size(minWidth);
            naturalMaxWidth = Size(maxWidth);
            naturalMinHeight = Size(minHeight);
            naturalMaxHeight = Size(maxHeight);
            ApplyStyle(style);
            ApplyOptions(options);
            axes[0].Resolve(naturalMinWidth, naturalMaxWidth, naturalStretchWidth);
            axes[1].Resolve(naturalMinHeight, naturalMaxHeight, naturalStretchHeight);
        }

        // Margins and stretching come from the style; a fixed size in the style acts as an option.
        internal void ApplyStyle(GUIStyle style)
        {
            if (style == null)
                return;
            RectOffset margin = style.margin;
            axes[0].marginStart = margin.left;
            axes[0].marginEnd = margin.right;
            axes[1].marginStart = margin.top;
            axes[1].marginEnd = margin.bottom;
            naturalStretchWidth = style.stretchWidth ? 1 : 0;
            naturalStretchHeight = style.stretchHeight ? 1 : 0;
            if (Size(style.fixedWidth) > 0)
                axes[0].optionFixed = style.fixedWidth;
            if (Size(style.fixedHeight) > 0)
                axes[1].optionFixed = style.fixedHeight;
        }

        // Sizes a script or a stored style gives: what is not a number, or negative, is none.
        internal static float Size(float value)
        {
            return float.IsNaN(value) || float.IsInfinity(value) || value < 0 ? 0 : value;
        }

        internal void ApplyOptions(GUILayoutOption[] options)
        {
            if (options == null)
                return;
            foreach (GUILayoutOption option in options)
            {
                if (option == null)
                    continue;
                int axis = option.IsVertical ? 1 : 0;
                float value = option.value;
                // A size that is not a number would spread to every rect of the group.
                if (float.IsNaN(value) || float.IsInfinity(value))
                    continue;
                switch (option.type)
                {
                case GUILayoutOption.Type.fixedWidth:
                case GUILayoutOption.Type.fixedHeight:
                    axes[axis].optionFixed = Mathf.Max(0, value);
                    break;
                case GUILayoutOption.Type.minWidth:
                case GUILayoutOption.Type.minHeight:
                    axes[axis].optionMin = Mathf.Max(0, value);
                    if (axes[axis].optionMax >= 0 && axes[axis].optionMax < axes[axis].optionMin)
                        axes[axis].optionMax = axes[axis].optionMin;
                    break;
                case GUILayoutOption.Type.maxWidth:
                case GUILayoutOption.Type.maxHeight:
                    axes[axis].optionMax = Mathf.Max(0, value);
                    if (axes[axis].optionMin > axes[axis].optionMax)
                        axes[axis].optionMin = axes[axis].optionMax;
                    break;
                case GUILayoutOption.Type.stretchWidth:
                case GUILayoutOption.Type.stretchHeight:
                    axes[axis].optionStretch = value;
                    break;
                }
            }
        }

        // Measures what depends on the sizes handed out so far (a word-wrapped
        // text's height on its width; a group's on its children).
        internal virtual void Calc(int axis) { }

        internal virtual void Set(int axis, float position, float size)
        {
            if (axis == 0)
            {
                rect.x = position;
                rect.width = size;
            }
            else
            {
                rect.y = position;
                rect.height = size;
            }
        }

    }

    // Text that wraps: its width between its longest word and its whole line,
    // its height what that width gives.
    internal sealed class GUIWordWrapSizer : GUILayoutEntry
    {
        private readonly GUIContent m_Content;
        private readonly GUIStyle m_Style;

        internal GUIWordWrapSizer(GUIStyle style, GUIContent content, GUILayoutOption[] options)
        {
            m_Content = new GUIContent(content);
            m_Style = style;
            float minWidth, maxWidth;
            style.CalcMinMaxWidth(m_Content, out minWidth, out maxWidth);
            naturalMinWidth = Size(minWidth);
            naturalMaxWidth = Size(maxWidth);
            ApplyStyle(style);
            ApplyOptions(options);
            axes[0].Resolve(naturalMinWidth, naturalMaxWidth, naturalStretchWidth);
            axes[1].Resolve(0, 0, naturalStretchHeight);
        }

        internal override void Calc(int axis)
        {
            if (axis != 1 || axes[1].isFixed)
                return;
            float height = Size(m_Style.CalcHeight(m_Content, rect.width));
            axes[1].Resolve(height, height, naturalStretchHeight);
        }
    }

    // Entries side by side (horizontal) or one below the other (vertical).
    internal class GUILayoutGroup : GUILayoutEntry
    {
        internal readonly List<GUILayoutEntry> entries = new List<GUILayoutEntry>();
        internal bool isVertical = true;
        // Children start at the group's own origin: areas, windows and scroll views clip to it.
        internal bool resetCoords;
        // Which child the events after the layout read next.
        internal int cursor;

        internal int along { get { return isVertical ? 1 : 0; } }

        internal void SetStyle(GUIStyle style)
        {
            if (style == null)
                return;
            ApplyStyle(style);
            RectOffset padding = style.padding;
            axes[0].paddingStart = padding.left;
            axes[0].paddingEnd = padding.right;
            axes[1].paddingStart = padding.top;
            axes[1].paddingEnd = padding.bottom;
        }

        internal void Add(GUILayoutEntry entry) { entries.Add(entry); }

        internal GUILayoutEntry GetNext()
        {
            if (cursor < entries.Count)
                return entries[cursor++];
            throw new ArgumentException(String.Format(
                "GUILayout: control {0} was asked for during {1}, but the layout event saw only {2} in its group. " +
                "The same GUILayout calls must run in every event of one frame.",
                cursor + 1, Event.current.type, entries.Count));
        }

        private float Gap(GUILayoutEntry previous, GUILayoutEntry next, int axis)
        {
            return Mathf.Max(previous.axes[axis].marginEnd, next.axes[axis].marginStart);
        }

        internal override void Calc(int axis)
        {
            float min = 0, max = 0, stretch = 0;
            if (axis == along)
            {
                GUILayoutEntry previous = null;
                foreach (GUILayoutEntry entry in entries)
                {
                    entry.Calc(axis);
                    float gap = previous == null ? entry.axes[axis].marginStart : Gap(previous, entry, axis);
                    min += gap + entry.axes[axis].min;
                    max += gap + entry.axes[axis].max;
                    stretch = Mathf.Max(stretch, entry.axes[axis].stretch > 0 ? 1 : 0);
                    previous = entry;
                }
                if (previous != null)
                {
                    min += previous.axes[axis].marginEnd;
                    max += previous.axes[axis].marginEnd;
                }
            }
            else
            {
                foreach (GUILayoutEntry entry in entries)
                {
                    entry.Calc(axis);
                    int margins = entry.axes[axis].marginStart + entry.axes[axis].marginEnd;
                    min = Mathf.Max(min, entry.axes[axis].min + margins);
                    max = Mathf.Max(max, entry.axes[axis].max + margins);
                    stretch = Mathf.Max(stretch, entry.axes[axis].stretch > 0 ? 1 : 0);
                }
            }
            int padding = axes[axis].paddingStart + axes[axis].paddingEnd;
            axes[axis].contentMin = min + padding;
            axes[axis].contentMax = max + padding;
            axes[axis].Resolve(min + padding, max + padding, stretch);
        }

        internal override void Set(int axis, float position, float size)
        {
            base.Set(axis, position, size);
            float origin = (resetCoords ? 0 : position) + axes[axis].paddingStart;
            LayoutChildren(axis, origin, size - axes[axis].paddingStart - axes[axis].paddingEnd);
        }

        // Across the group every child takes the room it may; along it the room
        // beyond the minimums goes first towards what each asks for, then to the
        // stretching children by their weight.
        internal void LayoutChildren(int axis, float origin, float room)
        {
            if (axis != along)
            {
                foreach (GUILayoutEntry entry in entries)
                {
                    GUILayoutAxis a = entry.axes[axis];
                    float available = room - a.marginStart - a.marginEnd;
                    float size = a.stretch > 0 ? Mathf.Min(available, a.cap) : Mathf.Min(available, a.max);
                    entry.Set(axis, origin + a.marginStart, Mathf.Max(size, a.min));
                }
                return;
            }

            float gaps = 0, minTotal = 0, maxTotal = 0, stretchTotal = 0;
            GUILayoutEntry previous = null;
            foreach (GUILayoutEntry entry in entries)
            {
                gaps += previous == null ? entry.axes[axis].marginStart : Gap(previous, entry, axis);
                minTotal += entry.axes[axis].min;
                maxTotal += entry.axes[axis].max;
                stretchTotal += entry.axes[axis].stretch;
                previous = entry;
            }
            if (previous != null)
                gaps += previous.axes[axis].marginEnd;
            float space = room - gaps;
            float towardsPreferred = 1, extra = 0;
            if (space <= minTotal)
                towardsPreferred = 0;
            else if (space < maxTotal)
                towardsPreferred = (space - minTotal) / (maxTotal - minTotal);
            else
                extra = space - maxTotal;

            float[] sizes = new float[entries.Count];
            for (int i = 0; i < sizes.Length; ++i)
                sizes[i] = entries[i].axes[axis].min + (entries[i].axes[axis].max - entries[i].axes[axis].min) * towardsPreferred;
            if (extra > 0 && stretchTotal > 0)
                ShareExtra(axis, sizes, extra);

            float at = origin;
            previous = null;
            for (int i = 0; i < sizes.Length; ++i)
            {
                GUILayoutEntry entry = entries[i];
                at += previous == null ? entry.axes[axis].marginStart : Gap(previous, entry, axis);
                entry.Set(axis, at, sizes[i]);
                at += sizes[i];
                previous = entry;
            }
        }

        // The stretching children share the extra room by weight; what one
        // cannot take past its cap goes to the others.
        private void ShareExtra(int axis, float[] sizes, float extra)
        {
            bool[] full = new bool[sizes.Length];
            for (int round = 0; round < sizes.Length && extra > 0.001f; ++round)
            {
                float weights = 0;
                for (int i = 0; i < sizes.Length; ++i)
                    if (!full[i] && entries[i].axes[axis].stretch > 0)
                        weights += entries[i].axes[axis].stretch;
                if (weights <= 0)
                    return;
                float given = 0;
                bool capped = false;
                for (int i = 0; i < sizes.Length; ++i)
                {
                    GUILayoutAxis a = entries[i].axes[axis];
                    if (full[i] || a.stretch <= 0 || sizes[i] + extra * a.stretch / weights < Mathf.Max(a.cap, a.max))
                        continue;
                    given += Mathf.Max(0, Mathf.Max(a.cap, a.max) - sizes[i]);
                    sizes[i] = Mathf.Max(sizes[i], Mathf.Max(a.cap, a.max));
                    full[i] = capped = true;
                }
                if (capped)
                {
                    extra -= given;
                    continue;
                }
                for (int i = 0; i < sizes.Length; ++i)
                    if (!full[i] && entries[i].axes[axis].stretch > 0)
                        sizes[i] += extra * entries[i].axes[axis].stretch / weights;
                return;
            }
        }
    }

    // The group inside a scroll view: its content keeps the size it asks for,
    // the view itself takes what its parent gives and shows scroll bars where
    // the content is larger.
    internal sealed class GUIScrollGroup : GUILayoutGroup
    {
        internal float horizontalBar, verticalBar;
        internal bool alwaysHorizontal, alwaysVertical;
        internal bool needsHorizontal, needsVertical;
        // The content's size: the scroll view's viewRect.
        internal float clientWidth, clientHeight;
        private float m_ContentMinWidth, m_ContentMaxWidth;

        public GUIScrollGroup()
        {
            resetCoords = true;
            naturalStretchWidth = naturalStretchHeight = 1;
        }

        internal override void Calc(int axis)
        {
            base.Calc(axis);
            float contentMin = axes[axis].contentMin, contentMax = axes[axis].contentMax;
            if (axis == 0)
            {
                m_ContentMinWidth = contentMin;
                m_ContentMaxWidth = contentMax;
            }
            else
            {
                clientHeight = contentMax;
            }
            // The view may shrink to a little more than its bars; it asks for all of its content.
            float bars = horizontalBar + verticalBar;
            axes[axis].Resolve(Mathf.Min(contentMax, 32 + bars), contentMax, 1);
        }

        internal override void Set(int axis, float position, float size)
        {
            if (axis == 0)
            {
                rect.x = position;
                rect.width = size;
                // Provisional: the height decides about the vertical bar.
                clientWidth = Mathf.Max(size, m_ContentMinWidth);
                LayoutChildren(0, axes[0].paddingStart, clientWidth - axes[0].paddingStart - axes[0].paddingEnd);
                return;
            }
            rect.y = position;
            rect.height = size;
            needsVertical = alwaysVertical || clientHeight > size;
            needsHorizontal = alwaysHorizontal || m_ContentMinWidth > rect.width - (needsVertical ? verticalBar : 0);
            if (needsHorizontal && !needsVertical)
                needsVertical = clientHeight > size - horizontalBar;
            float visibleWidth = rect.width - (needsVertical ? verticalBar : 0);
            float width = Mathf.Max(Mathf.Min(visibleWidth, Mathf.Max(m_ContentMaxWidth, visibleWidth)), m_ContentMinWidth);
            if (width != clientWidth)
            {
                // The bar took room: the content is laid out again across, and wraps again.
                clientWidth = width;
                LayoutChildren(0, axes[0].paddingStart, clientWidth - axes[0].paddingStart - axes[0].paddingEnd);
                base.Calc(1);
                clientHeight = axes[1].contentMax;
                axes[1].Resolve(Mathf.Min(clientHeight, 32 + horizontalBar + verticalBar), clientHeight, 1);
            }
            float visibleHeight = size - (needsHorizontal ? horizontalBar : 0);
            clientHeight = Mathf.Max(clientHeight, visibleHeight);
            LayoutChildren(1, axes[1].paddingStart, clientHeight - axes[1].paddingStart - axes[1].paddingEnd);
        }
    }
}
