namespace ZarvoEngine
{
    // Where the cursor of an edited text may stop: whole characters (never
    // between the two halves of one outside the basic plane), words, lines.
    // A word is a run of letters, digits, marks and '_', or a run of other
    // visible characters (punctuation, symbols); white space separates them.
    internal static class TextEditing
    {
        private const int kSpace = 0, kWord = 1, kOther = 2;

        // The index moved back off the second half of a pair.
        public static int SnapToCharacter(string text, int index)
        {
            if (index > 0 && index < text.Length && char.IsLowSurrogate(text[index]) && char.IsHighSurrogate(text[index - 1]))
                return index - 1;
            return index;
        }

        public static int PreviousCharacter(string text, int index)
        {
            if (index <= 0)
                return 0;
            if (index >= 2 && char.IsLowSurrogate(text[index - 1]) && char.IsHighSurrogate(text[index - 2]))
                return index - 2;
            return index - 1;
        }

        public static int NextCharacter(string text, int index)
        {
            if (index >= text.Length)
                return text.Length;
            if (index + 1 < text.Length && char.IsHighSurrogate(text[index]) && char.IsLowSurrogate(text[index + 1]))
                return index + 2;
            return index + 1;
        }

        // The first length units, less a first half whose second one would be cut off.
        public static string CutToLength(string text, int length)
        {
            if (length <= 0)
                return "";
            if (length >= text.Length)
                return text;
            if (char.IsHighSurrogate(text[length - 1]) && char.IsLowSurrogate(text[length]))
                --length;
            return text.Substring(0, length);
        }

        // The unit before index, classified.
        private static int ClassBefore(string text, int index)
        {
            return Classify(text, PreviousCharacter(text, index));
        }

        private static int Classify(string text, int index)
        {
            char c = text[index];
            if (char.IsWhiteSpace(c))
                return kSpace;
            if (char.IsSurrogate(c))
            {
                int first = SnapToCharacter(text, index);
                if (first + 1 < text.Length && char.IsSurrogatePair(text[first], text[first + 1]))
                    return char.IsLetterOrDigit(text, first) ? kWord : kOther;
                return kOther;
            }
            if (c == '_' || char.IsLetterOrDigit(c))
                return kWord;
            switch (char.GetUnicodeCategory(c))
            {
            case System.Globalization.UnicodeCategory.NonSpacingMark:
            case System.Globalization.UnicodeCategory.SpacingCombiningMark:
            case System.Globalization.UnicodeCategory.EnclosingMark:
                return kWord;
            default:
                return kOther;
            }
        }

        // Over the white space after index, then to the end of the word there.
        public static int NextWordEnd(string text, int index)
        {
            int i = Clamp(text, index);
            while (i < text.Length && Classify(text, i) == kSpace)
                i = NextCharacter(text, i);
            if (i >= text.Length)
                return text.Length;
            int kind = Classify(text, i);
            while (i < text.Length && Classify(text, i) == kind)
                i = NextCharacter(text, i);
            return i;
        }

        // Over the white space before index, then to the start of the word there.
        public static int PreviousWordStart(string text, int index)
        {
            int i = Clamp(text, index);
            while (i > 0 && ClassBefore(text, i) == kSpace)
                i = PreviousCharacter(text, i);
            if (i == 0)
                return 0;
            int kind = ClassBefore(text, i);
            while (i > 0 && ClassBefore(text, i) == kind)
                i = PreviousCharacter(text, i);
            return i;
        }

        // The run the character at index belongs to (the one before it at the
        // text's end, or when only the one before is no space).
        public static void WordAt(string text, int index, out int start, out int end)
        {
            int i = Clamp(text, index);
            if (text.Length == 0)
            {
                start = end = 0;
                return;
            }
            if (i == text.Length || (i > 0 && Classify(text, i) == kSpace && ClassBefore(text, i) != kSpace))
                i = PreviousCharacter(text, i);
            int kind = Classify(text, i);
            start = i;
            while (start > 0 && ClassBefore(text, start) == kind)
                start = PreviousCharacter(text, start);
            end = NextCharacter(text, i);
            while (end < text.Length && Classify(text, end) == kind)
                end = NextCharacter(text, end);
        }

        // The line around index, without its line break; a field's one line is all of it.
        public static void LineAt(string text, int index, bool multiline, out int start, out int end)
        {
            if (!multiline)
            {
                start = 0;
                end = text.Length;
                return;
            }
            int i = Clamp(text, index);
            start = i > 0 ? text.LastIndexOf('\n', i - 1) + 1 : 0;
            end = text.IndexOf('\n', i);
            if (end < 0)
                end = text.Length;
        }

        // The composition as the field shows it: no control characters or
        // halves of pairs (the input method's text is outside input), one line
        // in a field, the mask in a password field.
        public static string ShownComposition(string composition, bool multiline, char mask)
        {
            if (string.IsNullOrEmpty(composition))
                return "";
            System.Text.StringBuilder shown = new System.Text.StringBuilder(composition.Length);
            for (int i = 0; i < composition.Length; ++i)
            {
                char c = composition[i];
                if (char.IsHighSurrogate(c) && i + 1 < composition.Length && char.IsLowSurrogate(composition[i + 1]))
                {
                    if (mask != '\0')
                        shown.Append(mask);
                    else
                        shown.Append(c).Append(composition[i + 1]);
                    ++i;
                    continue;
                }
                if (char.IsSurrogate(c) || (c < ' ' && !(multiline && c == '\n')) || c == (char)127)
                    continue;
                shown.Append(mask != '\0' ? mask : c);
            }
            return shown.ToString();
        }

        private static int Clamp(string text, int index)
        {
            return SnapToCharacter(text, index < 0 ? 0 : index > text.Length ? text.Length : index);
        }
    }
}
