program Types;
type
  TColor = (Red, Green, Blue);
  TSet = set of TColor;
  PNode = ^TNode;
  TNode = record
    Value: Integer;
    Next: PNode;
    case Kind: Byte of
      0: (B: Byte);
      1: (W: Word; C: Char);
  end;
  TArr = array[1..10] of LongInt;
const
  Names: array[TColor] of string[5] = ('Red', 'Green', 'Blue');
  Max = 10;
var
  A: TArr;
  S: TSet;
  N: PNode;
  I, J: Integer;
  Str: string;
begin
  S := [Red, Blue];
  for I := 1 to Max do A[I] := I * I - 3 div (I + 1);
  J := 0;
  while J < Max do
  begin
    Inc(J, 2);
    if (J mod 3 = 0) and (J > 2) then Str := Str + Names[Blue]
    else Str := 'x';
  end;
  New(N);
  with N^ do begin Value := A[3] shl 2; Next := nil; Kind := 1; W := $FFFF; end;
  case N^.Value of
    0..3: WriteLn('small');
    4, 5: WriteLn('five');
  else
    WriteLn(N^.Value, ' ', Length(Str));
  end;
  Dispose(N);
  repeat Dec(J) until J <= 0;
end.
