program stress;
type
  TP = record x, y: LongInt; name: string[8] end;
  TArr = array[1..6] of TP;
  PBase = ^TBase;
  TBase = object
    id: LongInt;
    constructor Init(n: LongInt);
    destructor Done; virtual;
    function Value: LongInt; virtual;
    function Twice: LongInt;
  end;
  PDer = ^TDer;
  TDer = object(TBase)
    extra: LongInt;
    constructor Init(n, e: LongInt);
    function Value: LongInt; virtual;
  end;
var
  a: TArr; i, j, k: LongInt; s, t, u: string;
  objs: array[1..4] of PBase;
  destroyed: LongInt;
constructor TBase.Init(n: LongInt); begin id := n end;
destructor TBase.Done; begin Inc(destroyed, id) end;
function TBase.Value: LongInt; begin Value := id * 10 end;
function TBase.Twice: LongInt; begin Twice := Value * 2 end;
constructor TDer.Init(n, e: LongInt); begin inherited Init(n); extra := e end;
function TDer.Value: LongInt; begin Value := inherited Value + extra end;
function Mk(x, y: LongInt; const n: string): TP;
var p: TP; begin p.x := x; p.y := y; p.name := n; Mk := p end;
function Join(const a, b: string): string; begin Join := a + '-' + b end;
function Num(n: LongInt): string; var r: string; begin Str(n, r); Num := r end;
begin
  for i := 1 to 6 do a[i] := Mk(i, i * i, 'p' + Num(i));
  WriteLn(Mk(3, 4, 'q').y, ' ', Mk(5, 6, 'zz').name, ' ', a[4].name, a[6].y);
  s := 'abcdef'; t := 'xbzdyf'; k := 0;
  for i := 1 to 6 do if Copy(s, i, 1) = Copy(t, i, 1) then Inc(k);
  WriteLn(k);
  u := Join(Join(Num(a[2].x), Num(a[3].y)), Join(a[5].name, Copy(s, 2, 3) + t[1]));
  WriteLn(u, ' ', Length(u));
  k := 0;
  for i := 1 to 6 do for j := 1 to 6 do
    if (a[i].x * a[j].y) mod (a[j].x + 1) = a[(i + j) mod 6 + 1].x mod (j + 1) then Inc(k);
  WriteLn(k);
  objs[1] := New(PBase, Init(1));
  objs[2] := New(PDer, Init(2, 5));
  objs[3] := New(PDer, Init(3, 7));
  objs[4] := New(PBase, Init(4));
  for i := 1 to 4 do WriteLn(objs[i]^.Value, ' ', objs[i]^.Twice);
  destroyed := 0;
  for i := 1 to 4 do Dispose(objs[i], Done);
  WriteLn(destroyed);
  with a[2] do begin x := x + Mk(10, 20, '').x; name := name + '!' end;
  WriteLn(a[2].x, a[2].name);
end.
