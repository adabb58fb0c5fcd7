using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A GUI event (input or repaint) that OnGUI code handles. m_Ptr is the engine's event record; it
    // stays null until the GUI event bindings create one, and the event's data lives there.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class Event
    {
        internal IntPtr m_Ptr;

        private static Event s_Current;
        private static Event s_MasterEvent;

        public Event()
        {
        }

        public Event(Event other)
        {
            if (other == null)
                throw new ArgumentException("Event to copy from is null.");
        }

        // The event being processed by OnGUI code; null outside of it.
        public static Event current
        {
            get { return s_Current; }
            set { s_Current = value ?? s_MasterEvent; }
        }

        // Called by the engine before it dispatches an event to the GUI: the master event is the one
        // the engine copies each input event into, and OnGUI code sees it as the current event.
        private static void Internal_MakeMasterEventCurrent()
        {
            if (s_MasterEvent == null)
                s_MasterEvent = new Event();
            s_Current = s_MasterEvent;
        }
    }
}
