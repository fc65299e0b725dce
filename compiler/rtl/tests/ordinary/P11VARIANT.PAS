program P11Variant;
{ Records with variant parts, selected by a tag field. }
type
  TShapeKind = (Circle, Rect, Tri);
  TShape = record
    Name: STRING[10];
    case Kind: TShapeKind of
      Circle: (R: LONGINT);
      Rect: (W, H: LONGINT);
      Tri: (A, B, C: LONGINT);
  end;
  TOverlay = record
    case BOOLEAN of
      True: (L: LONGINT);
      False: (Lo, Hi: WORD);
  end;
var
  s: array [1..3] of TShape;
  i: LONGINT;
  o: TOverlay;

function Area(const x: TShape): LONGINT;
begin
  case x.Kind of
    Circle: Area := 3 * x.R * x.R;
    Rect: Area := x.W * x.H;
    Tri: Area := x.A + x.B + x.C;
  end;
end;

begin
  s[1].Name := 'disc'; s[1].Kind := Circle; s[1].R := 5;
  s[2].Name := 'box'; s[2].Kind := Rect; s[2].W := 4; s[2].H := 6;
  s[3].Name := 'wedge'; s[3].Kind := Tri; s[3].A := 3; s[3].B := 4; s[3].C := 5;
  for i := 1 to 3 do
    WriteLn(s[i].Name, ' ', Ord(s[i].Kind), ' ', Area(s[i]));
  o.L := $00020001;
  WriteLn(o.Lo, ' ', o.Hi);
  o.Hi := 7;
  WriteLn(o.L);
end.
