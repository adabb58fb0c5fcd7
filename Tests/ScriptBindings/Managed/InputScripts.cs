using System;
using ZarvoEngine;

namespace MonoTests
{
    // Input as scripts see it.
    public static class InputCalls
    {
        static string Raised(Func<bool> call)
        {
            try
            {
                call();
                return "none";
            }
            catch (ZarvoException e)
            {
                return e.Message;
            }
        }

        public static string Keys()
        {
            return Input.GetKey(KeyCode.Space) + " " + Input.GetKeyDown("space") + " " + Input.GetKey(KeyCode.None) + " " +
                   Input.GetMouseButtonDown(0) + " " + Input.GetKey(KeyCode.Mouse0) + " " + Input.anyKeyDown + " " +
                   Input.mousePosition.x + "," + Input.mousePosition.y + " " + Input.inputString;
        }

        public static string Errors()
        {
            return Raised(() => Input.GetKey((KeyCode)570)) + "|" + Raised(() => Input.GetKeyUp((KeyCode)(-1))) + "|" +
                   Raised(() => Input.GetKeyDown("no such key"));
        }

        // A desktop without sensors or touches: resting values, and every index out of range.
        public static string Sensors()
        {
            Quaternion attitude = Input.gyro.attitude;
            LocationInfo last = Input.location.lastData;
            Cursor.SetCursor(null, Vector2.zero, CursorMode.Auto);
            return Input.touchCount + " " + Input.accelerationEventCount + " " + Input.isGyroAvailable + " " +
                   Input.gyro.enabled + " " + Input.gyro.rotationRate.x + " " + attitude.w + " " +
                   Input.location.isEnabledByUser + " " + Input.location.status + " " + last.latitude + " " +
                   Input.compass.enabled + " " + Input.acceleration.z + " " +
                   Raised(() => Input.GetTouch(0).fingerId == 0) + "|" +
                   Raised(() => Input.GetAccelerationEvent(0).deltaTime == 0);
        }
    }
}
