using System;
using ZarvoEngine;

namespace MonoTests
{
    // Screen-space GUI elements and the camera's GUI layer as scripts use them.
    public static class GUIElementCalls
    {
        static GUILayer s_Layer;
        static GUITexture s_Front;
        static GUITexture s_Back;

        public static string TextMaterialAndTextureBorder()
        {
            GUIText text = new GameObject("score").AddComponent<GUIText>();
            Material first = text.material;
            Material second = text.material;
            text.text = "Score";
            text.pixelOffset = new Vector2(2.5f, -1f);
            text.anchor = TextAnchor.MiddleCenter;
            string texts = (first != null) + " " + (first == second) + " " + first.name + " [" + text.text + "] " +
                           text.pixelOffset.x + " " + text.anchor;

            GUITexture texture = new GameObject("badge").AddComponent<GUITexture>();
            RectOffset border = texture.border;
            border.left = 5;
            border.bottom = 7;
            string before = texture.border.left + " " + texture.border.bottom;
            texture.border = border;
            string after = texture.border.left + " " + texture.border.bottom;
            string raised = "none";
            try
            {
                texture.border = null;
            }
            catch (NullReferenceException e)
            {
                raised = e.Message;
            }
            return texts + " | " + texture.color.a + " " + before + " " + after + " " + raised;
        }

        public static string PlaceElements()
        {
            GameObject cameraObject = new GameObject("camera", typeof(Camera));
            s_Layer = cameraObject.AddComponent<GUILayer>();
            s_Back = MakeTexture("back", 1f);
            s_Front = MakeTexture("front", 2f);
            GUIElement before = s_Layer.HitTest(new Vector3(10, 10, 0));
            return before == null ? "none yet" : before.name;
        }

        static GUITexture MakeTexture(string name, float z)
        {
            GameObject go = new GameObject(name);
            go.transform.position = new Vector3(0, 0, z);
            go.transform.localScale = Vector3.zero;
            GUITexture texture = go.AddComponent<GUITexture>();
            texture.pixelInset = new Rect(0, 0, 64, 64);
            return texture;
        }

        public static string HitElements()
        {
            GUIElement hit = s_Layer.HitTest(new Vector3(10, 10, 0));
            GUIElement miss = s_Layer.HitTest(new Vector3(100, 10, 0));
            return (hit == s_Front) + " " + (miss == null) + " " + s_Back.HitTest(new Vector3(63, 63, 0)) + " " +
                   s_Back.HitTest(new Vector3(64, 10, 0)) + " " + s_Back.GetScreenRect();
        }
    }
}
