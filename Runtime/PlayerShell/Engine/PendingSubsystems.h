#pragma once
// The steps the player shell takes into what this player does not have yet.
// Each is a named call that does what the player does without it: nothing,
// or the answer of a player without it. The player shell links every
// subsystem, so when one arrives its lines here become direct calls into it
// and the function goes; nothing here stands for code that exists.
//
// Keep them grouped by what will own them.


namespace pending
{
} // namespace pending
