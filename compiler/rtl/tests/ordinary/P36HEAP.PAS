program P36Heap;
{ A binary heap as a priority queue: push, pop, heap sort; GetMem and
  FreeMem for a buffer, Move and FillChar. }
const
  Cap = 32;
type
  TBuf = array [0..15] of BYTE;
  PBuf = ^TBuf;
var
  heap: array [1..Cap] of LONGINT;
  size, i, v: LONGINT;
  p, q: PBuf;

procedure Push(v: LONGINT);
var
  k, t: LONGINT;
begin
  size := size + 1;
  heap[size] := v;
  k := size;
  while (k > 1) and (heap[k div 2] > heap[k]) do
  begin
    t := heap[k]; heap[k] := heap[k div 2]; heap[k div 2] := t;
    k := k div 2;
  end;
end;

function Pop: LONGINT;
var
  k, c, t: LONGINT;
begin
  Pop := heap[1];
  heap[1] := heap[size];
  size := size - 1;
  k := 1;
  while 2 * k <= size do
  begin
    c := 2 * k;
    if (c < size) and (heap[c + 1] < heap[c]) then c := c + 1;
    if heap[k] <= heap[c] then Break;
    t := heap[k]; heap[k] := heap[c]; heap[c] := t;
    k := c;
  end;
end;

begin
  size := 0;
  v := 17;
  for i := 1 to 15 do
  begin
    v := (v * 37 + 11) mod 101;
    Push(v);
  end;
  while size > 0 do Write(Pop, ' ');
  WriteLn;
  GetMem(p, SizeOf(TBuf));
  GetMem(q, SizeOf(TBuf));
  FillChar(p^, SizeOf(TBuf), 7);
  for i := 0 to 7 do p^[i] := i;
  Move(p^, q^, SizeOf(TBuf));
  Move(q^[0], q^[4], 8);
  for i := 0 to 15 do Write(q^[i], ' ');
  WriteLn;
  FreeMem(p, SizeOf(TBuf));
  FreeMem(q, SizeOf(TBuf));
end.
