#pragma once
// The camera query's portal traversal. Tiles are entered front to back
// through a slot tree that mirrors the part of the tile tree in view; inside
// a tile, cells are taken from a heap ordered by their distance along the
// view, each carrying a coverage mask: the pixels through which it can be
// seen. A portal's footprint on the screen, cut by the coverage of the cell
// in front of it, is added to the coverage of the cell behind it. A finished
// cell tests its static objects against its coverage (and an input depth
// buffer), writes its far depth under its coverage and reports its
// clusters. Everything lives in the query's scratch.

namespace occlusion
{
struct QueryAccessScope;
struct ResultWriter;
struct TraversalContext;

// Runs the traversal on an initialised context with the writer open on the
// query's result; nearRectangle starts from every cell the near-plane
// rectangle touches (an orthographic camera always does). Returns the
// query's error: 5 when no start cell is found (the eye or the near
// rectangle outside the world box), 7 for a tile without its data, 2 when
// a pool, the slot tree or the scratch runs out.
int RunPortalTraversal(TraversalContext& context, ResultWriter& writer, bool nearRectangle);

} // namespace occlusion
