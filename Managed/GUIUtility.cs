using System;

namespace ZarvoEngine
{
    // The engine brackets every behaviour's OnGUI with BeginGUI and EndGUI (or EndGUIFromException).
    public class GUIUtility
    {
        // The skin mode, the instance ID of the behaviour in OnGUI and its layout mode; 0 outside of OnGUI.
        internal static int s_SkinMode;
        internal static int s_OriginalID;
        internal static int s_LayoutType;

        internal static bool insideGUI { get { return s_OriginalID != 0; } }

        // Leaves OnGUI at once; the engine takes the exception as a normal end of the GUI pass.
        public static void ExitGUI()
        {
            throw new ExitGUIException();
        }

        internal static void BeginGUI(int skinMode, int instanceID, int useGUILayout)
        {
            s_SkinMode = skinMode;
            s_OriginalID = instanceID;
            s_LayoutType = useGUILayout;
            GUI.skin = null;
        }

        internal static void EndGUI(int layoutType)
        {
            s_SkinMode = 0;
            s_OriginalID = 0;
            s_LayoutType = 0;
        }

        // True when OnGUI ended with ExitGUI (directly or wrapped by a reflection call), which is not an error.
        internal static bool EndGUIFromException(Exception exception)
        {
            if (exception == null)
                return false;
            if (!(exception is ExitGUIException) && !(exception.InnerException is ExitGUIException))
                return false;
            EndGUI(s_LayoutType);
            return true;
        }
    }
}
