program Objects;
type
  PShape = ^TShape;
  TShape = object
    X, Y: Integer;
    constructor Init(AX, AY: Integer);
    function Area: LongInt; virtual;
    procedure Move(DX: Integer);
  end;
  TRect = object(TShape)
    W, H: Integer;
    constructor Init(AX, AY, AW, AH: Integer);
    function Area: LongInt; virtual;
  end;
constructor TShape.Init(AX, AY: Integer);
begin X := AX; Y := AY; end;
function TShape.Area: LongInt;
begin Area := 0; end;
procedure TShape.Move(DX: Integer);
begin Inc(X, DX); end;
constructor TRect.Init(AX, AY, AW, AH: Integer);
begin inherited Init(AX, AY); W := AW; H := AH; end;
function TRect.Area: LongInt;
begin Area := LongInt(W) * H; end;
function Fact(N: Integer): LongInt;
begin
  if N <= 1 then Fact := 1 else Fact := N * Fact(N - 1);
end;
procedure Swap(var A, B: Integer);
var T: Integer;
begin T := A; A := B; B := T; end;
var
  R: TRect;
  P: PShape;
  I, K: Integer;
begin
  R.Init(1, 2, 3, 4);
  P := @R;
  I := P^.Area;
  K := 5;
  Swap(I, K);
  asm
    mov eax, I
    add eax, 1
    mov K, eax
  end;
  WriteLn(Fact(K), ' ', R.Area);
end.
