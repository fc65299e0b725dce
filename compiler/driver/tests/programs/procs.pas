program procs;
type
  TFunc = function(x: LongInt): LongInt;
  TProc = procedure(const s: string);
  TCmp = function(a, b: LongInt): Boolean;
var
  f: TFunc; p: TProc;
  table: array[1..3] of TFunc;
  data: array[1..8] of LongInt;
  i: Integer;
{$F+}
function Sq(x: LongInt): LongInt; begin Sq := x * x end;
function Neg(x: LongInt): LongInt; begin Neg := -x end;
function Inc3(x: LongInt): LongInt; begin Inc3 := x + 3 end;
procedure Say(const s: string); begin WriteLn('say ', s) end;
function Less(a, b: LongInt): Boolean; begin Less := a < b end;
function Greater(a, b: LongInt): Boolean; begin Greater := a > b end;
{$F-}
function Apply(g: TFunc; n: LongInt): LongInt; begin Apply := g(n) end;
function Compose(n: LongInt): LongInt;
var k: Integer; v: LongInt;
begin v := n; for k := 1 to 3 do v := table[k](v); Compose := v end;
procedure Sort(cmp: TCmp);
var a, b: Integer; t: LongInt;
begin
  for a := 1 to 7 do
    for b := a + 1 to 8 do
      if cmp(data[b], data[a]) then begin t := data[a]; data[a] := data[b]; data[b] := t end;
end;
procedure Show;
var k: Integer;
begin for k := 1 to 8 do Write(data[k], ' '); WriteLn end;
begin
  f := Sq; WriteLn(f(7), ' ', Apply(Neg, 5), ' ', Apply(f, 3));
  p := Say; p('hello');
  table[1] := Inc3; table[2] := Sq; table[3] := Neg;
  WriteLn(Compose(2), ' ', Compose(-3));
  for i := 1 to 8 do data[i] := (i * 37) mod 11;
  Sort(Less); Show;
  Sort(Greater); Show;
  if @f <> nil then WriteLn('assigned');
  f := nil;
  if @f = nil then WriteLn('cleared');
end.
