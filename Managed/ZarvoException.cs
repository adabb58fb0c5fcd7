using System;
using System.Runtime.Serialization;

namespace ZarvoEngine
{
    // Raised by the engine when a script asks for something the engine cannot do.
    [Serializable]
    public class ZarvoException : SystemException
    {
        public ZarvoException()
        {
        }

        public ZarvoException(string message) : base(message)
        {
        }

        public ZarvoException(string message, Exception innerException) : base(message, innerException)
        {
        }

        protected ZarvoException(SerializationInfo info, StreamingContext context) : base(info, context)
        {
        }
    }
}
