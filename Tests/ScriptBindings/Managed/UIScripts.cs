using System;
using System.Collections.Generic;
using ZarvoEngine;

namespace MonoTests
{
    // Records the layout and group messages its object receives.
    public class LayoutProbe : MonoBehaviour
    {
        void OnRectTransformDimensionsChange() { UICalls.log.Add(name); }
        void OnCanvasGroupChanged() { UICalls.log.Add("group " + name); }
    }

    // Rect transforms, canvases and groups as scripts drive them.
    public static class UICalls
    {
        public static List<string> log = new List<string>();

        static RectTransform Panel(string name, Transform parent)
        {
            GameObject go = new GameObject(name);
            RectTransform rect = go.AddComponent<RectTransform>();
            go.AddComponent<LayoutProbe>();
            if (parent != null)
                rect.SetParent(parent, false);
            return rect;
        }

        static RectTransform Stretched(string name, Transform parent)
        {
            RectTransform rect = Panel(name, parent);
            rect.anchorMin = Vector2.zero;
            rect.anchorMax = Vector2.one;
            rect.sizeDelta = Vector2.zero;
            return rect;
        }

        public static string Layout()
        {
            RectTransform root = Panel("root", null);
            RectTransform a = Stretched("a", root);
            Stretched("b", a);
            Panel("fixed", a);
            log.Clear();
            root.sizeDelta = new Vector2(300f, 200f);
            string messages = string.Join(",", log.ToArray());

            log.Clear();
            a.anchorMin = new Vector2(1e-7f, 0f);
            string withinTolerance = log.Count + " " + (a.anchorMin.x == 0f);

            Vector2 before = a.anchoredPosition;
            a.localPosition = a.localPosition + new Vector3(5f, -2f, 0f);
            Vector2 moved = a.anchoredPosition - before;

            string driven = (a.drivenByObject == null) + " " + (int)a.drivenProperties;
            a.drivenByObject = root;
            a.drivenProperties = DrivenTransformProperties.All;
            driven += " " + (a.drivenByObject == null) + " " + (int)a.drivenProperties;
            Rect r = a.rect;
            return messages + " | " + withinTolerance + " | " + moved.x + " " + moved.y + " | " + driven + " | " +
                   r.width + "x" + r.height;
        }

        public static string Canvases()
        {
            GameObject rootObject = new GameObject("root canvas");
            rootObject.AddComponent<RectTransform>();
            Canvas root = rootObject.AddComponent<Canvas>();
            root.renderMode = RenderMode.ScreenSpaceOverlay;
            RectTransform nestedRect = Panel("nested", rootObject.transform);
            Canvas nested = nestedRect.gameObject.AddComponent<Canvas>();
            nested.scaleFactor = 2f;
            string values = nested.isRootCanvas + " " + root.isRootCanvas + " " + nested.scaleFactor + " " +
                            root.scaleFactor + " " + nested.renderMode;
            root.pixelPerfect = true;
            string pixelPerfect = nested.pixelPerfect.ToString();
            nested.overridePixelPerfect = true;
            pixelPerfect += " " + nested.pixelPerfect;
            root.sortingOrder = 3;
            nested.overrideSorting = true;
            string order = root.renderOrder + " " + nested.renderOrder + " " + nested.sortingOrder;
            root.scaleFactor = 0f;
            string clamped = root.scaleFactor.ToString("R");
            return values + " | " + pixelPerfect + " | " + order + " | " + clamped;
        }

        public static string Groups()
        {
            RectTransform holder = Panel("holder", null);
            RectTransform grouped = Panel("grouped", null);
            Panel("below", grouped);
            CanvasGroup group = grouped.gameObject.AddComponent<CanvasGroup>();
            group.alpha = 2f;
            string stored = group.alpha + " " + group.interactable + " " + group.blocksRaycasts + " " +
                            group.ignoreParentGroups;
            log.Clear();
            grouped.SetParent(holder, false);
            string messages = string.Join(",", log.ToArray());
            return stored + " | " + messages;
        }

        static CanvasRenderer Element(string name, Transform parent, int vertices)
        {
            RectTransform rect = Panel(name, parent);
            CanvasRenderer renderer = rect.gameObject.AddComponent<CanvasRenderer>();
            if (vertices >= 0)
                renderer.SetVertices(new UIVertex[4], vertices);
            return renderer;
        }

        public static string Renderers()
        {
            GameObject rootObject = new GameObject("renderers root");
            rootObject.AddComponent<RectTransform>();
            Canvas canvas = rootObject.AddComponent<Canvas>();
            canvas.renderMode = RenderMode.ScreenSpaceOverlay;
            canvas.pixelPerfect = true;
            CanvasRenderer moved = Element("moved", rootObject.transform, -1);
            log.Clear();
            moved.transform.localPosition = new Vector3(3f, 0f, 0f);
            string pixelPerfect = string.Join(",", log.ToArray());
            canvas.renderMode = RenderMode.WorldSpace;
            log.Clear();
            moved.transform.localPosition = new Vector3(5f, 0f, 0f);
            pixelPerfect += " " + log.Count;

            // Counts past the array stop at its end; negative ones and null lists copy nothing.
            Element("past the end", rootObject.transform, 100);
            Element("negative", rootObject.transform, -3);
            List<UIVertex> list = new List<UIVertex>(new UIVertex[16]);
            list.RemoveRange(8, 8);
            Element("from a list", rootObject.transform, -1).SetVertices(list);
            CanvasRenderer cleared = Element("null list", rootObject.transform, 4);
            cleared.SetVertices((List<UIVertex>)null);

            Material material = Canvas.GetDefaultCanvasMaterial();
            string materials = (moved.GetMaterial() == null) + " " + (material == null);
            moved.SetColor(new Color(1f, 0.5f, 0.25f, 1f));
            moved.SetAlpha(0.5f);
            string color = moved.GetColor().g + " " + moved.GetAlpha();
            return pixelPerfect + " | " + materials + " | " + color + " | " + moved.relativeDepth + " " +
                   moved.absoluteDepth + " " + moved.isMask;
        }
    }
}
