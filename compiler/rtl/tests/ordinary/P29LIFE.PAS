program P29Life;
{ Conway's Game of Life on a small torus: a glider and a blinker. }
const
  W = 10;
  H = 8;
type
  TGrid = array [0..H - 1, 0..W - 1] of BOOLEAN;
var
  g, n: TGrid;
  x, y, gen: LONGINT;

function Neighbours(const g: TGrid; x, y: LONGINT): LONGINT;
var
  dx, dy, c: LONGINT;
begin
  c := 0;
  for dy := -1 to 1 do
    for dx := -1 to 1 do
      if (dx <> 0) or (dy <> 0) then
        if g[(y + dy + H) mod H, (x + dx + W) mod W] then
          c := c + 1;
  Neighbours := c;
end;

procedure Show(const g: TGrid);
var
  x, y: LONGINT;
begin
  for y := 0 to H - 1 do
  begin
    for x := 0 to W - 1 do
      if g[y, x] then Write('#') else Write('.');
    WriteLn;
  end;
  WriteLn;
end;

begin
  for y := 0 to H - 1 do
    for x := 0 to W - 1 do
      g[y, x] := False;
  g[0, 1] := True; g[1, 2] := True; g[2, 0] := True; g[2, 1] := True; g[2, 2] := True;
  g[5, 6] := True; g[5, 7] := True; g[5, 8] := True;
  for gen := 0 to 4 do
  begin
    WriteLn('generation ', gen);
    Show(g);
    for y := 0 to H - 1 do
      for x := 0 to W - 1 do
        case Neighbours(g, x, y) of
          2: n[y, x] := g[y, x];
          3: n[y, x] := True;
        else
          n[y, x] := False;
        end;
    g := n;
  end;
end.
