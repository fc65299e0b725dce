program fnvalue;
{ Parameterless functions and methods called without parentheses wherever
  a value is needed: CASE selectors, operands of every kind, set
  membership, indexes, FOR bounds, Write; assigned to a procedure
  variable they stay procedures. }
type
  TChFn = function: Char;
  TStack = object
    a: array[1..10] of LongInt;
    n: LongInt;
    procedure Push(x: LongInt);
    function Pop: LongInt;
    function Empty: Boolean;
  end;
var
  s: string;
  p: LongInt;
  st: TStack;
  c: LongInt;
  t: string;
  fv: TChFn;
  tbl: array['0'..'9'] of LongInt;
  k: Char;

procedure TStack.Push(x: LongInt); begin Inc(n); a[n] := x end;
function TStack.Pop: LongInt; begin Pop := a[n]; Dec(n) end;
function TStack.Empty: Boolean; begin Empty := n = 0 end;

function Peek: Char; begin Peek := s[p] end;
function Next: Char; begin Next := s[p]; Inc(p) end;
function G: string; begin G := 'yz' end;
function Three: LongInt; begin Three := 3 end;
function Big: LongInt; begin Big := 100000 end;
function Yes: Boolean; begin Yes := True end;

begin
  s := '5a7'; p := 1;
  case Peek of '0'..'9': WriteLn('digit'); else WriteLn('other') end;
  if Peek = '5' then WriteLn('five') else WriteLn('not five');
  if '5' = Peek then WriteLn('five again');
  if (Peek >= '0') and (Peek <= '9') then WriteLn('in range');
  p := 2;
  case Peek of '0'..'9': WriteLn('digit'); else WriteLn('other') end;
  if Peek <> '5' then WriteLn('not five');
  st.n := 0; st.Push(3); st.Push(4);
  c := Ord('0') + st.Pop;
  WriteLn(c);
  case st.Pop of 3: WriteLn('three'); 4: WriteLn('four') end;
  if st.Empty then WriteLn('empty');
  if not st.Empty then WriteLn('not empty') else WriteLn('still empty');
  t := 'x' + G; WriteLn(t);
  t := G + G; WriteLn(t, ' ', Length(G));
  WriteLn(Three * Three - Three, ' ', -Three, ' ', Big div Three, ' ', Big mod Three);
  WriteLn(Three shl 2, ' ', Big shr Three, ' ', Three and 1, ' ', Three or 4);
  WriteLn(Yes and (Three > 2), ' ', Yes or False, ' ', not Yes);
  for c := 1 to Three do Write(c, ' ');
  WriteLn;
  for k := '0' to '9' do tbl[k] := Ord(k) * 2;
  s := '123'; p := 1;
  WriteLn(tbl[Peek], ' ', tbl[Next], ' ', tbl[Next], ' ', p);
  s := '5a7';
  fv := Peek;
  p := 3;
  k := fv;
  WriteLn(fv, ' ', k);
  p := 1;
  c := 0;
  while Next <> 'a' do Inc(c);
  WriteLn(c, ' ', p);
end.
