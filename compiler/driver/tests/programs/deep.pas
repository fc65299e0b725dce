program deep;
{ Nested routines reaching outer frames, variant records, functions
  returning records and strings inside expressions, WITH over pointers. }
type
  TKind = (kInt, kStr, kPair);
  PItem = ^TItem;
  TItem = record
    next: PItem;
    case kind: TKind of
      kInt: (i: LongInt);
      kStr: (s: string[15]);
      kPair: (a, b: Integer);
  end;
  TPoint = record x, y: LongInt end;
var
  head: PItem;
  total: LongInt;

function MakePoint(x, y: LongInt): TPoint;
var p: TPoint;
begin p.x := x; p.y := y; MakePoint := p end;

function AddPoints(const p, q: TPoint): TPoint;
begin AddPoints := MakePoint(p.x + q.x, p.y + q.y) end;

function Describe(it: PItem): string;
var t: string;
begin
  case it^.kind of
    kInt: begin Str(it^.i, t); Describe := 'int ' + t end;
    kStr: Describe := 'str ' + it^.s;
    kPair: begin Str(it^.a * 100 + it^.b, t); Describe := 'pair ' + t end;
  end;
end;

procedure Push(k: TKind; n: LongInt; const txt: string);
var it: PItem;
begin
  New(it);
  with it^ do
  begin
    kind := k;
    case k of
      kInt: i := n;
      kStr: s := txt;
      kPair: begin a := n div 100; b := n mod 100 end;
    end;
    next := head;
  end;
  head := it;
end;

procedure Outer(level: Integer);
var count: Integer;
  procedure Middle(m: Integer);
  var local: LongInt;
    procedure Inner;
    begin
      Inc(count);
      total := total + level * 100 + m * 10 + local;
      if (m > 0) and (count < 20) then Middle(m - 1);
    end;
  begin
    local := m * m;
    Inner;
  end;
begin
  count := 0;
  Middle(level);
  WriteLn('level ', level, ' count ', count, ' total ', total);
end;

var
  it: PItem;
  p: TPoint;
  k: Integer;
begin
  head := nil;
  Push(kInt, 42, '');
  Push(kStr, 0, 'hello');
  Push(kPair, 1234, '');
  Push(kInt, -7, '');
  it := head;
  while it <> nil do begin WriteLn(Describe(it), ' / ', Length(Describe(it))); it := it^.next end;
  p := MakePoint(0, 0);
  for k := 1 to 10 do p := AddPoints(p, MakePoint(k, k * k));
  WriteLn(p.x, ' ', p.y, ' ', AddPoints(p, p).y);
  with MakePoint(3, 4) do WriteLn(x * x + y * y);
  total := 0;
  for k := 1 to 4 do Outer(k);
  WriteLn(Describe(head) + '|' + Describe(head^.next));
end.
