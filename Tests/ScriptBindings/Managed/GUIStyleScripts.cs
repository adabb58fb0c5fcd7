using System;
using ZarvoEngine;

namespace MonoTests
{
    // Styles made, copied and released by scripts.
    public static class GUIStyleCalls
    {
        public static string CopyKeepsTheNativeData()
        {
            GUIStyle source = new GUIStyle();
            source.name = "button";
            GUIStyle copy = new GUIStyle(source);
            source.name = "changed";
            return copy.name + " " + source.name;
        }

        public static string NullCopySourceThrows()
        {
            try
            {
                new GUIStyle(null);
                return "no exception";
            }
            catch (ArgumentNullException)
            {
                return "ArgumentNullException";
            }
        }

        public static string OffsetsAddAndRemove()
        {
            RectOffset offset = new RectOffset(2, 3, 4, 5);
            Rect rect = new Rect(10, 10, 100, 50);
            Rect added = offset.Add(rect);
            Rect removed = offset.Remove(rect);
            offset.left = 7;
            return added.x + " " + added.y + " " + added.width + " " + added.height + " | " + removed.x + " " + removed.y
                + " " + removed.width + " " + removed.height + " | " + offset.horizontal + " " + offset.vertical;
        }

        // A wrapper whose native record is gone, as after its finalizer ran.
        public static string ReleasedRecordsRaise()
        {
            RectOffset offset = new RectOffset();
            GUIStyle style = new GUIStyle();
            System.Reflection.BindingFlags flags = System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance;
            typeof(RectOffset).GetMethod("Cleanup", flags).Invoke(offset, null);
            typeof(GUIStyle).GetMethod("Cleanup", flags).Invoke(style, null);
            string text = "";
            try { text += offset.left; } catch (NullReferenceException e) { text += e.Message; }
            text += " ";
            try { new GUIStyle(style); } catch (NullReferenceException e) { text += e.Message; }
            return text;
        }

        // States and offsets are the style's own: a borrowed one writes into the
        // style, an assigned one is copied; an index outside them raises.
        public static string StatesAndOffsetsLiveInTheStyle()
        {
            GUIStyle style = new GUIStyle();
            style.hover.textColor = new Color(1, 0.5f, 0, 1);
            style.padding.left = 4;
            GUIStyleState own = new GUIStyleState();
            own.textColor = new Color(0, 0, 1, 1);
            style.onActive = own;
            own.textColor = Color.white;
            style.margin = new RectOffset(1, 2, 3, 4);
            style.alignment = TextAnchor.MiddleCenter;
            style.imagePosition = ImagePosition.ImageAbove;
            style.contentOffset = new Vector2(2, 3);
            GUIStyle copy = new GUIStyle(style);
            string text = copy.hover.textColor.g + " " + copy.padding.left + " " + copy.onActive.textColor.b + ","
                + copy.onActive.textColor.r + " " + copy.margin.bottom + " " + copy.alignment + " " + copy.imagePosition
                + " " + copy.contentOffset.y + " " + (copy.normal.background == null);
            System.Reflection.BindingFlags flags = System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance;
            foreach (object index in new object[] { 8, -1 })
            {
                try { typeof(GUIStyle).GetMethod("GetStyleStatePtr", flags).Invoke(style, new object[] { index }); text += " no exception"; }
                catch (System.Reflection.TargetInvocationException e) { text += " " + e.InnerException.GetType().Name; }
            }
            try { typeof(GUIStyle).GetMethod("AssignRectOffset", flags).Invoke(style, new object[] { 4, IntPtr.Zero }); text += " no exception"; }
            catch (System.Reflection.TargetInvocationException e) { text += " " + e.InnerException.GetType().Name; }
            GC.Collect();
            GC.WaitForPendingFinalizers();
            return text + " " + style.padding.left;
        }

        public static string ManyStylesAreReleased()
        {
            for (int i = 0; i < 1000; ++i)
                new GUIStyle().name = "temporary";
            GC.Collect();
            GC.WaitForPendingFinalizers();
            return GUIStyle.none.name;
        }
    }
}
