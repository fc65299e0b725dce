program P27Queue;
{ A circular queue and a stack in arrays; breadth-first search on a grid. }
const
  Size = 8;
type
  TQueue = record
    Items: array [0..Size - 1] of LONGINT;
    Head, Count: LONGINT;
  end;
var
  q: TQueue;
  i, v: LONGINT;
  grid: array [0..4, 0..4] of LONGINT;
  qx, qy: array [0..24] of LONGINT;
  qh, qt, x, y, k: LONGINT;
const
  dx: array [0..3] of LONGINT = (1, -1, 0, 0);
  dy: array [0..3] of LONGINT = (0, 0, 1, -1);

procedure Put(var q: TQueue; v: LONGINT);
begin
  if q.Count = Size then begin WriteLn('full'); Exit; end;
  q.Items[(q.Head + q.Count) mod Size] := v;
  q.Count := q.Count + 1;
end;

function Get(var q: TQueue): LONGINT;
begin
  Get := q.Items[q.Head];
  q.Head := (q.Head + 1) mod Size;
  q.Count := q.Count - 1;
end;

begin
  q.Head := 0; q.Count := 0;
  for i := 1 to 5 do Put(q, i * 10);
  for i := 1 to 3 do Write(Get(q), ' ');
  for i := 6 to 11 do Put(q, i * 10);
  while q.Count > 0 do Write(Get(q), ' ');
  WriteLn;
  for x := 0 to 4 do for y := 0 to 4 do grid[x, y] := -1;
  grid[2, 1] := -2; grid[2, 2] := -2; grid[2, 3] := -2;
  qh := 0; qt := 0;
  grid[0, 0] := 0; qx[qt] := 0; qy[qt] := 0; qt := qt + 1;
  while qh < qt do
  begin
    x := qx[qh]; y := qy[qh]; qh := qh + 1;
    for k := 0 to 3 do
      if (x + dx[k] >= 0) and (x + dx[k] <= 4) and (y + dy[k] >= 0) and (y + dy[k] <= 4) then
        if grid[x + dx[k], y + dy[k]] = -1 then
        begin
          grid[x + dx[k], y + dy[k]] := grid[x, y] + 1;
          qx[qt] := x + dx[k]; qy[qt] := y + dy[k]; qt := qt + 1;
        end;
  end;
  for y := 0 to 4 do
  begin
    for x := 0 to 4 do
    begin
      v := grid[x, y];
      if v = -2 then Write('  #') else Write(v:3);
    end;
    WriteLn;
  end;
end.
