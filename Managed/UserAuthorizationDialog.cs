namespace ZarvoEngine
{
    // The question the player puts to the user while a script waits for the
    // web camera or the microphone. The engine makes it on a hidden object
    // while a request is pending and gives it every GUI event first, so the
    // game's own GUI sees nothing until the user answers.
    internal sealed class UserAuthorizationDialog : MonoBehaviour
    {
        internal const float Width = 360, Height = 130;
        internal const float ButtonWidth = 80, ButtonHeight = 30, Margin = 12;

        // The dialog's rect for a screen of that size: centred.
        internal static Rect DialogRect(float screenWidth, float screenHeight)
        {
            return new Rect(Mathf.Round((screenWidth - Width) / 2), Mathf.Round((screenHeight - Height) / 2), Width, Height);
        }

        static string Question(UserAuthorization mode)
        {
            bool camera = (mode & UserAuthorization.WebCam) != 0;
            bool microphone = (mode & UserAuthorization.Microphone) != 0;
            string what = camera && microphone ? "your camera and microphone" : camera ? "your camera" : "your microphone";
            return "This game asks to use " + what + ".\nDo you allow it?";
        }

        void OnGUI()
        {
            UserAuthorization mode = Application.GetUserAuthorizationRequestMode();
            if (mode == 0)
                return;
            GUI.depth = -1000;
            Rect dialog = DialogRect(Screen.width, Screen.height);
            GUI.Box(dialog, GUIContent.none);
            GUI.Label(new Rect(dialog.x + Margin, dialog.y + Margin, Width - 2 * Margin, Height - ButtonHeight - 3 * Margin),
                      Question(mode));
            float buttonTop = dialog.yMax - Margin - ButtonHeight;
            if (GUI.Button(new Rect(dialog.xMax - 2 * (ButtonWidth + Margin), buttonTop, ButtonWidth, ButtonHeight), "Yes"))
                Application.ReplyToUserAuthorizationRequest(true);
            if (GUI.Button(new Rect(dialog.xMax - ButtonWidth - Margin, buttonTop, ButtonWidth, ButtonHeight), "No"))
                Application.ReplyToUserAuthorizationRequest(false);
        }
    }
}
